// A workbook written as its rows come, for data larger than memory. The
// rows of the sheet being written are stored in a small sheet of their own,
// rendered by the worksheet writer every few thousand cells and deflated
// straight into the archive; what stays in memory is the shared strings,
// the styles and one batch of rows. Sheets are written one after another.
// The other parts are made by the save driver from the workbook as it is
// at the end (its sheets hold no cells) and copied in.
#pragma once
#include <stdint.h>
#include "../model/workbook.h"
#include "../support/error.h"

struct StreamBook;

// Null with err set when the target cannot be written.
StreamBook *stream_book_create(const char *path, ErrorInfo *err);
// The workbook the rows' strings and formats go into, and that holds the
// sheets and their settings.
WorkbookModel *stream_book_model(StreamBook *sb);
// Adds a sheet (taken) after finishing the one being written; -1 with err
// set.
int stream_book_add_sheet(StreamBook *sb, SheetModel *sheet, ErrorInfo *err);
// Whether the sheet's rows have begun: its settings are then written.
int stream_book_sheet_started(const StreamBook *sb, const SheetModel *sheet);
// Whether rows go to this sheet: it is the one added last.
int stream_book_is_current(const StreamBook *sb, const SheetModel *sheet);
// Where the current row's cells are stored (sheet_store_contents at row
// stream_book_row), and the zero-based row they take; the row is
// MAX_ROWS once every row of the sheet was taken.
SheetModel *stream_book_rows(StreamBook *sb);
uint32_t stream_book_row(const StreamBook *sb);
// Ends the current row, writing out the batch once it is large enough. -1
// with err set; the book then only closes with an error.
int stream_book_end_row(StreamBook *sb, ErrorInfo *err);
// Writes the rest and moves the file over the target; frees the book
// either way.
int stream_book_close(StreamBook *sb, ErrorInfo *err);
// Abandons the file.
void stream_book_free(StreamBook *sb);
