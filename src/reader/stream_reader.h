// One worksheet read row by row while its part inflates, for sheets larger
// than memory. The workbook, its relationships, the styles and the shared
// strings are read as a load reads them; the sheet's part then goes through
// the worksheet reader's state machine a piece at a time, and the rows it
// has finished are handed out and dropped. Memory stays at the shared
// strings and styles plus one piece of the part.
#pragma once
#include <stdint.h>
#include "../model/workbook.h"
#include "../support/error.h"

struct StreamRows;

// The sheet by position (name null) or by name. Null with err set as a load
// sets it: the file cannot be opened, is no package, or a part the values
// depend on cannot be read; ERROR_VALUE when there is no such sheet.
StreamRows *stream_rows_open(const char *path, uint32_t index, const char *name,
                             ErrorInfo *err);
// The strings, the formats that make numbers dates, and the date system.
const WorkbookModel *stream_rows_model(const StreamRows *s);
// Reads on until finished rows are at hand: 1 with *cells and *count set
// to them (ascending by row and column, whole rows only), 0 at the end of
// the sheet data, -1 with err set. The cells stay valid until the next
// call.
int stream_rows_next(StreamRows *s, const CellRecord **cells, uint32_t *count, ErrorInfo *err);
void stream_rows_close(StreamRows *s);
