// The package reader: the load driver and the part readers it calls, one
// file per kind of part. Every reader takes the whole extracted entry
// (NUL-terminated) and its size.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <expat.h>
#include "../model/workbook.h"
#include "../support/error.h"
#include "../support/textbuf.h"

// Room for a part name; longer names are cut and then match no entry.
constexpr size_t PART_NAME_SIZE = 1024;

struct RelPair {
    char *id;
    char *target;   // resolved package part name (hyperlinks: as written)
};

struct SheetRelations {
    RelPair *hyperlinks;
    uint32_t hyperlink_count;
    uint32_t hyperlink_capacity;
    char *drawing_target;    // resolved part name of the first drawing, or null
    char *comments_target;   // resolved part name of the first comments part, or null
    RelPair *tables;         // resolved part names of the table parts, in order
    uint32_t table_count;
    uint32_t table_capacity;
    char *source_part;       // the worksheet's part name (targets resolve against it)
    // Every other relationship, with its id; the sheet takes them. The
    // comments' VML drawing is not among them: the writer makes it anew.
    KeptRels kept;
    char *comments_vml;      // that drawing's part name, or null
};

struct DrawingRelations {
    RelPair *items;
    uint32_t count;
    uint32_t capacity;
    char *source_part;       // the drawing's part name
};

struct PendingImage {
    ImageRecord *image;   // owned until attached; drawing_order is its anchor's place
    char *part_name;      // media entry
    char *rel_id;         // the drawing relationship it was found through
};

struct PendingChart {
    char *part_name;
    char *rel_id;
    uint32_t order;       // place of its anchor among the drawing's

    int32_t col;
    int32_t row;
    // the far corner of a two-cell or absolute anchor (-1 when absent: the
    // chart then takes the automatic size)
    int32_t to_col;
    int32_t to_row;
};

struct PendingImages {
    PendingImage *items;
    uint32_t count;
    uint32_t capacity;
};

struct PendingCharts {
    PendingChart *items;
    uint32_t count;
    uint32_t capacity;
};

// Package paths (reader/package_reader.cpp).
// Resolves target against the folder of source_part ("/x" from the root,
// "." and ".." folded, backslashes as slashes) into out.
void package_resolve_target(const char *source_part, const char *target, char *out,
                            size_t out_size);
// "xl/_rels/workbook.xml.rels" for "xl/workbook.xml".
void package_rels_name(const char *part, char *out, size_t out_size);

// Bounds on what a load may inflate. Every extracted part counts from its
// first inflated byte until the driver releases it (images stay counted:
// the model keeps their bytes).
struct LoadOptions {
    uint64_t max_bytes;   // uncompressed bytes held at once, over all threads
    uint64_t max_ratio;   // uncompressed to compressed size of one entry
};
constexpr uint64_t LOAD_DEFAULT_MAX_BYTES = 4ull << 30;
constexpr uint64_t LOAD_DEFAULT_MAX_RATIO = 100;
// Entries below this size are never held to the ratio: small parts of
// repeated markup compress far better than data does, and cost nothing.
constexpr uint64_t RATIO_FREE_BYTES = 16ull << 20;

struct XmlFailure;
// "Cannot read <part>: line L, column C: <reason>; <consequence>".
int load_warn_part(WarningList *w, const char *part, const XmlFailure *f,
                   const char *consequence);

// Archive layer (reader/archive_reader.cpp, over libzip).
struct PackageArchive;
// Null with err set: ERROR_IO with errno and the file name when the file
// cannot be opened, ERROR_FORMAT when the archive is damaged, and
// ERROR_NOT_XLSX, ERROR_ENCRYPTED, ERROR_XLS or ERROR_ODS when the content
// is another kind of file.
PackageArchive *package_open(const char *path, const LoadOptions *options, ErrorInfo *err);
// The same over bytes in memory, which stay alive and unchanged until the
// last handle on them is closed; name is what messages call them.
PackageArchive *package_open_memory(const void *data, size_t size, const char *name,
                                    const LoadOptions *options, ErrorInfo *err);
// Another handle on the same file, for a worker thread (libzip handles are
// not shared between threads); it draws on first's budgets.
PackageArchive *package_open_shared(PackageArchive *first);
void package_close(PackageArchive *a);
// 0 and a malloc'ed NUL-terminated buffer, or -1 (absent, encrypted). Names
// match without regard to ASCII case, with '\\' as '/' and with
// percent-escapes decoded. -2 with err set when the entry cannot be taken:
// damaged data (size over 2^31-1, size or checksum mismatch, parts extracted
// beyond the load's budget), a bound of LoadOptions passed, or memory out.
// Once a bound has been passed every later extraction of the load fails
// too, so parallel workers stop early.
int package_extract(PackageArchive *a, const char *name, char **data, size_t *size,
                    ErrorInfo *err);
// Asks for 2 MiB pages over a large buffer about to be filled whole (an
// inflated part, a sheet's joined cells), where the system gives them on
// request: one page fault in place of 512. Nothing for small buffers.
void memory_fill_hint(void *p, size_t n);
// Whether deflated entries are inflated whole by libdeflate (the default)
// or all through libzip's streaming read; for comparing the two.
void package_set_whole_inflate(bool on);
// Frees what package_extract gave and returns its bytes to the budget.
void package_release(PackageArchive *a, char *data, size_t size);
// The archive's entries by position, as stored, and whether any handle of
// the load has extracted the entry (or it was marked so): what no reader
// took is kept aside (reader/kept_reader.cpp).
uint64_t package_entry_count(const PackageArchive *a);
const char *package_entry_name(PackageArchive *a, uint64_t index);
int package_entry_taken(const PackageArchive *a, uint64_t index);
// Counts an entry as read without reading it: a part the writer makes anew.
void package_mark_taken(PackageArchive *a, const char *name);
// 1 when the entry of this name (looked up as package_extract does) was
// taken.
int package_name_taken(PackageArchive *a, const char *name);
// 1 once a bound of LoadOptions was passed: every later extraction fails.
int package_stopped(const PackageArchive *a);

// The workbook part named by the root relationships, or xl/workbook.xml
// (reader/package_reader.cpp).
// 0, or -1 with err set when the load must stop.
int package_find_workbook_part(PackageArchive *a, char *out, size_t out_size,
                               WarningList *warnings, ErrorInfo *err);

// The load driver (reader/load.cpp). Warnings are appended to *warnings
// (which the caller frees; null drops them); options null takes the
// defaults.
WorkbookModel *package_load(const char *path, const LoadOptions *options,
                            WarningList *warnings, ErrorInfo *err);
// The same from a package held in memory (see package_open_memory).
WorkbookModel *package_load_memory(const void *data, size_t size, const char *name,
                                   const LoadOptions *options, WarningList *warnings,
                                   ErrorInfo *err);

// Where and why a part reader stopped: a syntax error at line and column
// (reason is expat's text), or memory running out. Zero when the part was
// read.
struct XmlFailure {
    int out_of_memory;
    unsigned long line;
    unsigned long column;
    const char *reason;
};

// Part readers: 0 or -1, each in reader/<part>_reader.cpp; the workbook's
// relationships are read with the workbook, those of sheets and drawings in
// package_reader.cpp.
// Workbook relationships: first pass validates and, when the pointers are
// given, returns the resolved styles and shared-strings parts (malloc'ed, or
// left null); with sheets present, replaces each sheet's relationship id in
// part_path by the resolved part name and leaves out sheets whose
// relationship is not a worksheet (chart, dialog and macro sheets).
// wb_part is the workbook's part name (targets resolve against it).
int parse_workbook_rels(const char *data, size_t size, WorkbookModel *wb, const char *wb_part,
                        char **styles_target, char **sst_target, XmlFailure *failure);
int parse_workbook(const char *data, size_t size, WorkbookModel *wb, XmlFailure *failure);
// The colour a <color>-like element's attributes give (rgb, theme, indexed,
// auto, tint); *c is left as it was when they give none.
void read_color_attrs(const char **attrs, ColorRecord *c);
// A failed parse leaves the table half filled: the caller drops it whole.
int parse_styles(const char *data, size_t size, StyleTable *table, XmlFailure *failure);
int parse_shared_strings(const char *data, size_t size, SharedStringTable *sst,
                         XmlFailure *failure);
int parse_sheet_rels(const char *data, size_t size, SheetRelations *rels, XmlFailure *failure);
// Any relationships part into rels, targets resolved against source_part
// ("" for the package root).
int parse_kept_rels(const char *data, size_t size, const char *source_part, KeptRels *rels,
                    XmlFailure *failure);
// After the load's parts are read: every entry no reader took is kept in
// wb->kept with its content type and relationships (reader/kept_reader.cpp).
// 0, or -1 with err set when the load must stop.
// Entries that cannot be extracted are reported in w and left out.
int load_kept_parts(PackageArchive *a, WorkbookModel *wb, const char *wb_part, WarningList *w,
                    ErrorInfo *err);
// What sheets held past the grid (XFD1048576) and their reader left out, by
// kind; with the first part that held each when summed over a load.
enum { PAST_CELLS, PAST_ROWS, PAST_COLUMNS, PAST_MERGES, PAST_LINKS, PAST_COMMENTS, PAST_ANCHORS,
       PAST_GRID_KINDS };
struct PastGrid {
    uint32_t count[PAST_GRID_KINDS];
    const char *first_part[PAST_GRID_KINDS];  // not owned
};
// Adds one sheet's counts, read from part, to a load's.
void past_grid_add(PastGrid *load, const PastGrid *sheet, const char *part);
// One warning per kind left out; 0, or -1 when memory runs out.
int past_grid_warn(const PastGrid *load, WarningList *warnings);
// The document properties (reader/docprops_reader.cpp): the core,
// application and custom parts the root relationships name. A damaged part
// is left out with a warning; -1 with err set when the load must stop.
int load_docprops(PackageArchive *a, WorkbookModel *wb, WarningList *w, ErrorInfo *err);
// Runs on worker threads, several sheets at once and alongside
// parse_shared_strings: it may change only its own sheet, may read the style
// table and date1904, and must not read the shared-string table. Counts
// what it leaves out past the grid into *past (zeroed first).
int parse_sheet(const char *data, size_t size, SheetModel *sheet, WorkbookModel *wb,
                const SheetRelations *rels, PastGrid *past, XmlFailure *failure);
// Once the shared strings are read: a shared-string cell whose position the
// table does not hold becomes an empty cell, so that no text interned later
// at that position can become its value.
void sheet_drop_missing_strings(SheetModel *sheet, uint32_t string_count);
int parse_drawing_rels(const char *data, size_t size, DrawingRelations *rels,
                       XmlFailure *failure);
// Fills images and charts as anchors end; on failure the caller drops them.
// Anchors placed past the grid are left out and counted in past (when given).
int parse_drawing(const char *data, size_t size, const DrawingRelations *rels,
                  PendingImages *images, PendingCharts *charts, PastGrid *past,
                  XmlFailure *failure);
ChartRecord *parse_chart(const char *data, size_t size, XmlFailure *failure);
// Gives a chart just read its keep: a copy of the part's bytes and of the
// record as read. -1 when memory runs out.
int chart_keep_part(ChartRecord *chart, const char *data, size_t size);
// The drawing's anchors and the bytes around them, split as the part gave
// them, into keep (which holds no anchors yet); -1 when memory runs out.
int drawing_keep_split(const char *data, size_t size, DrawingKeep *keep);
// Attaches the comments only when the whole part was read; comments on
// cells past the grid are left out and counted in past (when given).
int parse_comments(const char *data, size_t size, SheetModel *sheet, PastGrid *past,
                   XmlFailure *failure);
// Gives the sheet's comments their note shapes from the notes' VML drawing
// (and the sheet the drawing's shape types), as written; a drawing expat
// refuses gives none. -1 only when memory runs out.
int parse_comment_vml(const char *data, size_t size, SheetModel *sheet, XmlFailure *failure);

// A table part into a new record (which the caller adds to its sheet);
// -1 with failure filled when the part is no table the model can hold.
int parse_table(const char *data, size_t size, TableRecord *out, XmlFailure *failure);

void sheet_relations_free(SheetRelations *r);
void drawing_relations_free(DrawingRelations *r);

// Shared reading conventions (reader/xmlread.cpp).
const char *xml_local_name(const char *name);
const char *xml_attr(const char **attrs, const char *name);
// r:id, then any prefixed attribute whose local name is `local`, then `local`.
const char *xml_attr_rel(const char **attrs, const char *local);
int xml_bool(const char *value);  // '1'... or exactly "true"
// TargetMode="External": the target is no part of the package.
int xml_target_external(const char **attrs);
int xml_ends_with(const char *text, const char *suffix);
int32_t xml_clamp_i32(long v);
// Decodes _xHHHH_ escapes in place (not _x0000_); returns the new length.
size_t xml_decode_escapes(char *text, size_t length);


// One parser over the whole part: 0 when the document is well formed, -1
// otherwise or when the parser cannot be made, with failure filled (when
// given). Expat's entity-amplification guard stays on; part sizes are
// limited to INT32_MAX by package_extract.
int xml_parse(const char *data, size_t size, void *state, XML_StartElementHandler start,
              XML_EndElementHandler end, XML_CharacterDataHandler chars,
              XmlFailure *failure);
// The same with the parser in *parser while it runs, for handlers that take
// an element's bytes as written (XML_GetCurrentByteIndex).
int xml_parse_at(const char *data, size_t size, void *state, XML_StartElementHandler start,
                 XML_EndElementHandler end, XML_CharacterDataHandler chars,
                 XmlFailure *failure, XML_Parser *parser);
// Ends a reader: -1 with failure marked out of memory when failed is set,
// else rc.
int xml_finish(int rc, int failed, XmlFailure *failure);

// Markup-compatibility blocks: only the first mc:Choice of an
// mc:AlternateContent is read, its other choices and the mc:Fallback copy are
// skipped (they repeat the same content for older readers).
struct XmlAltFilter {
    uint32_t skip_depth;   // >0 while inside a skipped subtree
    uint32_t alt_depth;    // open AlternateContent elements
    uint64_t choice_seen;  // one bit per open AlternateContent level
};
// 1 when the element is markup-compatibility syntax or lies in a skipped
// subtree, so the reader must ignore it; 0 when the reader handles it.
int xml_alt_start(XmlAltFilter *f, const char *local);
int xml_alt_end(XmlAltFilter *f, const char *local);
