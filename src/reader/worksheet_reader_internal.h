// What the worksheet part reader's files share: the reader state, its text
// buffers and the few operations each file calls in another.
//
// worksheet_reader.cpp reads the sheet data (rows, cells, values, formulas,
// the shared-formula table) and drives the parse; worksheet_features_reader.cpp
// reads everything else the part holds; sheet_chunks.cpp parses a large
// sheetData in chunks on several threads.
#pragma once
#include <expat.h>
#include <stdlib.h>
#include <string.h>
#include <atomic>
#include "reader.h"
#include "rich_text_reader.h"
#include "../support/hash_table.h"
#include "../support/textbuf.h"

namespace wsread {

enum Context : uint32_t {
    CTX_WORKSHEET = 0,
    CTX_SHEET_DATA,
    CTX_ROW,
    CTX_CELL,
    CTX_VALUE,
    CTX_FORMULA,
    CTX_INLINE,       // inside an is: every element goes to the run collector
    CTX_COLUMNS,
    CTX_VIEWS,
    CTX_VIEW,
    CTX_HYPERLINKS,
    CTX_VALIDATIONS,
    CTX_VALIDATION_FORMULA,
    CTX_PRINT_OPTIONS,
    CTX_PAGE_MARGINS,
    CTX_PAGE_SETUP,
    CTX_PROTECTION,
    CTX_COND_FORMAT,
    CTX_RULE,
    CTX_RULE_FORMULA,
    CTX_COLOR_SCALE,
    CTX_DATA_BAR,
    CTX_AUTO_FILTER,
    CTX_HEADER_FOOTER,
    CTX_HEADER_FOOTER_TEXT,
    CTX_BREAKS,
};

// Where the bytes of an element taken whole from the part go.
enum CaptureTarget : uint8_t {
    CAPTURE_NONE = 0,
    CAPTURE_FRAGMENT,     // a worksheet child the model does not represent
    CAPTURE_VIEW_CHILD,   // inside the first sheet view
    CAPTURE_EXTRA_VIEW,   // a further sheet view, or the views' extensions
    CAPTURE_FILTER_CHILD, // inside the auto-filter
    CAPTURE_RULE_CHILD,   // inside a conditional-format rule
    CAPTURE_FROZEN_PANE,  // the pane freeze_panes was read from
};

enum CellType : uint8_t {
    TYPE_NUMBER = 0,
    TYPE_SHARED_STRING,
    TYPE_FORMULA_STRING,  // t="str": the cached text of a formula
    TYPE_BOOLEAN,
    TYPE_ERROR,
    TYPE_DATE_TEXT,       // t="d": ISO 8601 text
    TYPE_INLINE,
};

// The master of a shared-formula block; followers carry only its si.
struct SharedFormula {
    int64_t si;
    char *text;
    uint32_t row;
    uint16_t column;
};

// A cell of a sheet-data chunk whose block master, if any, lies in an
// earlier chunk: it gets its formula when the chunks are joined.
struct PendingFollower {
    uint32_t cell;      // position in the chunk's cells
    int64_t si;
    uint8_t droppable;  // without a formula the cell holds nothing to store
    const SharedFormula *master;  // found when the chunks are joined
};

struct SheetReader {
    SheetModel *sheet;
    WorkbookModel *model;
    const SheetRelations *relations;
    uint32_t context;
    uint32_t skip_depth;  // > 0 while inside an extension list or a captured element
    int failed;

    // The part's bytes, for elements kept as written: an event's offset is
    // the parser's byte index plus source_skip, the bytes of a sheetData
    // parsed in chunks that the parser itself never saw.
    XML_Parser parser;
    const char *source;
    size_t source_size;
    size_t source_skip;
    uint32_t ws_depth;      // open elements outside the sheet data, the root included
    uint8_t capture;        // a CaptureTarget while skip_depth runs over a kept element
    uint8_t capture_slot;   // its SheetSlot; SLOT_NONE while a wrapper has not shown it
    uint8_t last_slot;      // slot of the last worksheet child seen
    uint8_t views_seen;
    uint8_t header_footer_text;  // which text of the header and footer is being read
    uint8_t breaks_of_rows;
    size_t capture_start;

    uint32_t current_row;
    int64_t previous_row;      // row of the previous row element, -1 before the first
    uint32_t next_column;      // column a cell without r takes
    uint16_t current_column;
    uint16_t cell_style;
    PastGrid past;             // what the part held past the grid, left out
    // Cell formats the file's style table holds; an index past them is the
    // default format, so that formats the save adds cannot give it meaning.
    uint32_t style_count;
    uint8_t cell_type;
    uint8_t value_seen;        // the current cell has a v element, maybe empty
    uint8_t value_preserve;    // that v has xml:space="preserve"

    // Formula attributes of the current cell.
    uint8_t formula_shared;    // t="shared" with an si
    uint8_t formula_array;     // t="array" with a ref: array_range
    int64_t formula_si;
    CellRange array_range;
    // Metadata indexes of the current cell (cm, vm); 0 = none.
    uint32_t cell_cm;
    uint32_t cell_vm;

    // Order of the cells as appended: sorted once at the end when needed.
    int out_of_order;
    uint64_t last_key;
    int have_last_key;

    SharedFormula *shared;
    uint32_t shared_count;
    uint32_t shared_capacity;
    HashTable<uint32_t> shared_index;  // si -> position in shared
    HashTable<uint32_t> link_index;    // id -> position in the hyperlink relationships
    bool link_index_built;

    ValidationRecord validation;
    int validation_formula;
    char *group_sqref;
    CondFormatRecord rule;
    int rule_formula;
    int in_color_scale;
    int in_data_bar;

    // Set while the reader parses one chunk of sheet data on its own: the
    // first row of a later chunk must say where it is, and followers of
    // masters outside the chunk wait for the join.
    uint8_t chunk_mode;
    uint8_t chunk_needs_r;
    uint8_t chunk_rows_seen;
    PendingFollower *followers;
    uint32_t follower_count;
    uint32_t follower_capacity;
    XML_Parser chunk_parser;
    std::atomic<int> *chunk_abandon;  // set once any chunk has failed

    // Never without memory once the reader is made (see reader_new), so
    // their data can be written in place and copied from when empty.
    TextBuf value_text;
    TextBuf formula_text;
    // The inline string of the current cell, when it has an is element.
    RunCollector inline_runs;
    uint8_t inline_seen;
};

inline bool name_is(const char *a, const char *b) { return strcmp(a, b) == 0; }

// The general boolean rule: '1'... or exactly "true".
inline int general_bool(const char *v) { return xml_bool(v); }
// True only for exactly "1" or "true".
inline int exact_bool(const char *v) {
    return v && (strcmp(v, "1") == 0 || strcmp(v, "true") == 0);
}
// False only for exactly "0"; absent is true.
inline int unless_zero(const char *v) { return !(v && strcmp(v, "0") == 0); }

// strtol(s, nullptr, 10) for the plain digits files write, without its
// locale and errno work; anything else goes to strtol itself.
inline long decimal_long(const char *s) {
    long v = 0;
    for (int i = 0; i < 9; i++) {
        unsigned d = (unsigned)(unsigned char)s[i] - '0';
        if (d > 9) return i ? v : strtol(s, nullptr, 10);
        v = v * 10 + (long)d;
    }
    return strtol(s, nullptr, 10);
}

inline long attr_long(const char *v, long fallback) {
    return v ? strtol(v, nullptr, 10) : fallback;
}

inline uint32_t shared_hash(int64_t si) {
    uint64_t h = (uint64_t)si * 0x9E3779B97F4A7C15ULL;
    return (uint32_t)(h >> 32);
}

inline uint64_t cell_key(const CellRecord *c) { return ((uint64_t)c->row << 16) | c->column; }

// Sheet data (worksheet_reader.cpp).
SharedFormula *shared_find(SheetReader *r, int64_t si);
char *shared_follower_formula(const SharedFormula *f, uint32_t row, uint16_t column);
SheetReader *reader_new(SheetModel *sheet, WorkbookModel *wb, const SheetRelations *rels);
void reader_free(SheetReader *r);
XML_Parser reader_parser(SheetReader *r);
// The parser's handlers, which the sheet-data scanner (sheet_scan.cpp)
// calls with the events expat would report; name is the local part of
// qname.
// Puts the cells read so far in order, when they are not.
void finish_cells(SheetReader *r);
void element_start(SheetReader *r, const char *qname, const char *name, const char **attrs);
void element_end(SheetReader *r, const char *qname, const char *name);
void XMLCALL on_text(void *user, const XML_Char *s, int len);

// Everything outside the sheet data (worksheet_features_reader.cpp): the
// element handlers for the contexts from CTX_WORKSHEET on, sheetData aside.
void features_start(SheetReader *r, const char *name, const char **attrs);
void features_end(SheetReader *r, const char *name);
// A child of the worksheet element, or the root itself (worksheet_features_reader.cpp).
void worksheet_child_start(SheetReader *r, const char *name, const char **attrs);
void root_start(SheetReader *r, const char **attrs);
// Starts taking the current element whole; the end tag that brings
// skip_depth back to 0 calls capture_end.
void capture_begin(SheetReader *r, uint8_t target, uint8_t slot);
void capture_end(SheetReader *r);
uint16_t cell_style_index(const SheetReader *r, const char *s);

// The parallel parse of one sheetData (sheet_chunks.cpp).
constexpr size_t CHUNKED_PART_MIN = 4u << 20;   // smaller parts: one parser

// The sheetData content of a part that may be parsed in chunks.
struct SheetDataSpan {
    const char *open_end;       // just past the '>' of the sheetData start tag
    const char *content_end;    // the '<' of its end tag
};

bool find_sheet_data(const char *data, size_t size, SheetDataSpan *span);
bool parse_sheet_data_chunked(SheetReader *main, const char *begin, const char *end);
// XML_Parse over [data, data + size) in pieces, so that expat's own copy
// of its input stays small.
XML_Status parse_in_pieces(XML_Parser parser, const char *data, size_t size, bool final);

}  // namespace wsread
