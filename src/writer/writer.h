// The package writer: the save driver and the part writers it calls.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "../model/workbook.h"
#include "xmlbuf.h"

// Writes the workbook as an .xlsx file at path (atomically: a temporary file
// in the same directory is renamed over the target only after it was closed
// without error). 0, or -1 with a message in err.
int package_save(WorkbookModel *wb, const char *path, char *err, size_t err_size);

// Part writers; each appends one whole part to the buffer.
void write_worksheet(XmlBuffer *b, const SheetModel *sheet, const WorkbookModel *wb,
                     uint32_t default_date_style, uint32_t drawing_rid,
                     uint32_t first_hyperlink_rid, uint32_t legacy_drawing_rid);
void write_styles(XmlBuffer *b, const StyleTable *table);
void write_drawing(XmlBuffer *b, const SheetModel *sheet, uint32_t first_image_id);
void write_drawing_rels(XmlBuffer *b, const SheetModel *sheet, uint32_t image_base,
                        uint32_t chart_base);
void write_chart(XmlBuffer *b, const ChartRecord *chart, uint32_t chart_number);
void write_comments(XmlBuffer *b, const SheetModel *sheet);
// Note shapes take their ids from blocks of 1024 that are unique across the
// workbook, as spreadsheet programs number them: the sheet's shapes start
// at 1024 * first_block + 1. Returns the first block the next sheet may use.
uint32_t write_vml_drawing(XmlBuffer *b, const SheetModel *sheet, uint32_t first_block);

// Extension of the media part of a picture with the given format text:
// lower-case letters and digits only, "png" for an absent or empty format,
// "bin" for one that is no plain token or clashes with the package's own.
constexpr size_t MEDIA_EXT_SIZE = 16;
void media_extension(const char *format, char out[MEDIA_EXT_SIZE]);

// A link to a place in this workbook ("#Sheet!A1", "#Name") is written as the
// hyperlink's location; every other link is an external relationship.
inline bool hyperlink_is_local(const char *link) { return link[0] == '#' && link[1]; }
