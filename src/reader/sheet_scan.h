// A scanner for the content of a sheetData, specialised for what a sheet's
// rows hold, in front of the expat state machine of the worksheet reader.
#pragma once
#include <stdint.h>

namespace wsread {

struct SheetReader;

enum ScanStop : uint8_t {
    SCAN_END = 0,  // took all of [begin, end)
    SCAN_MORE,     // the item at *stop runs past end: call again from there with more
    SCAN_EXPAT,    // the rest, from *stop, is for expat
};

// Reads sheetData content into r exactly as the expat state machine would,
// starting between two rows (r->context == CTX_SHEET_DATA, no skip), and
// stops before the first item it does not take whole: *stop is always the
// '<' of a top-level item, or end. An expat parser that continues at *stop
// gives what a parse of the whole gives, and every error message is its
// own, since nothing the scanner took can fail. SCAN_MORE only when !final.
// r->failed tells, as ever, that memory ran out or a chunk cannot stand on
// its own. After SCAN_MORE the item is read again from its start: give
// the rest in large pieces.
ScanStop sheet_scan(SheetReader *r, const char *begin, const char *end, bool final,
                    const char **stop);

}  // namespace wsread

// Whether loads put the scanner in front of expat (on unless switched off,
// which leaves every sheet to expat alone: the reference the scanner is
// compared with).
bool sheet_scan_enabled();
void sheet_scan_set_enabled(bool on);
// Bytes of sheet data the scanner has taken in this process, for tests
// that check it reads what it is meant to instead of handing it on.
uint64_t sheet_scan_taken();
