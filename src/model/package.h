// What a loaded package holds beyond the model: parts kept byte for byte,
// the relationships the writers do not make themselves, the workbook part's
// elements the model does not represent, and the record of what an edit
// made the save leave out.
//
// The rule every reader and writer follows: anything the model does not
// represent is kept, never dropped silently. A kept XML fragment that holds
// a relationship id (r:id, r:embed, ...) keeps the id exactly as written,
// and that relationship is kept with the same id in the owning part's
// KeptRels; a writer that numbers its own relationships for a part skips
// the ids the kept ones hold (kept_rels_next_free).
//
// Plain records: zero-filled is empty, the *_free functions give back what
// they hold and leave them zero-filled again.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "support/hash_table.h"

struct WorkbookModel;
struct RefEdit;

// One relationship as the package gave it.
struct KeptRel {
    char *id;
    char *type;     // the full Type URI
    // For an internal target the part name it resolves to (no leading
    // slash, "." and ".." folded, as package_resolve_target gives); the
    // writer turns it back into a target relative to the part as saved.
    // For an external one the target as written.
    char *target;
    uint8_t external;
};

struct KeptRels {
    KeptRel *items;
    uint32_t count;
    uint32_t capacity;
};

// 0, or -1 when memory runs out (the list as it was). The texts are copied.
int kept_rels_add(KeptRels *rels, const char *id, const char *type, const char *target,
                  int external);
// The relationship with this id, or null.
const KeptRel *kept_rels_find(const KeptRels *rels, const char *id);
// The first relationship whose type ends with suffix ("/pivotTable"), or null.
const KeptRel *kept_rels_find_type(const KeptRels *rels, const char *suffix);
// Removes the relationship with this id, if any.
void kept_rels_remove(KeptRels *rels, const char *id);
void kept_rels_free(KeptRels *rels);
// dst (empty) becomes a deep copy of src; -1 when memory runs out, with dst
// empty.
int kept_rels_copy(KeptRels *dst, const KeptRels *src);
// The smallest n >= from for which no kept relationship has the id
// "rId<n>": the next number a writer may give its own relationship.
uint32_t kept_rels_next_free(const KeptRels *rels, uint32_t from);
// The smallest n >= from above every kept "rId<n>": from there a writer may
// number a run of its own relationships one after another.
uint32_t kept_rels_free_run(const KeptRels *rels, uint32_t from);

// A part kept byte for byte, with its own relationships.
struct KeptPart {
    char *name;          // the part name as loaded, without a leading slash
    char *content_type;  // from [Content_Types].xml (Override or Default)
    char *data;          // owned; not NUL-terminated for binary parts
    size_t size;
    KeptRels rels;       // targets resolved as in KeptRel
    // The part's .rels as loaded, written back as it was when no target
    // moved on save; null when it had none.
    char *rels_data;
    size_t rels_size;
    // Set when nothing of the package pointed at the part when loaded: it is
    // written whatever the edits, as nothing can have made it unreachable.
    uint8_t orphan;
};

// A Default of [Content_Types].xml: the extension's content type.
struct KeptDefault {
    char *extension;     // without the dot, as written
    char *content_type;
};

// A sheet of the workbook's sheet list that is no worksheet (chart, dialog
// or macro sheet): no Worksheet object, kept in its place in the order.
struct KeptSheet {
    char *name;
    char *rel_id;        // its relationship in KeptPackage::workbook_rels
    char *sheet_id;      // the sheetId attribute as written
    uint8_t state;       // a SheetState
    // The number of worksheets before it in the list when loaded; on save
    // it goes after that many worksheets (fewer when sheets were removed).
    uint32_t position;
    // The defined names scoped to it, as written but for localSheetId
    // ("<definedName name=\"_xlnm.Print_Area\">...</definedName>..."), which
    // the save gives each; null when none.
    char *names;
};

// The children of the workbook part the model does not represent, in the
// order they are written. Each slot holds the element's text exactly as
// the file gave it, or null.
enum KeptWorkbookSlot : uint32_t {
    KEPT_WB_FILE_VERSION,
    KEPT_WB_FILE_SHARING,
    KEPT_WB_WORKBOOK_PR,          // attributes only, as written; date1904 follows the model
    KEPT_WB_BOOK_VIEWS,           // activeTab and firstSheet are mapped on save
    KEPT_WB_FUNCTION_GROUPS,
    KEPT_WB_EXTERNAL_REFERENCES,  // its r:ids are kept workbook relationships
    KEPT_WB_CALC_PR,
    KEPT_WB_OLE_SIZE,
    KEPT_WB_CUSTOM_WORKBOOK_VIEWS,
    KEPT_WB_PIVOT_CACHES,         // its r:ids are kept workbook relationships
    KEPT_WB_SMART_TAG_PR,
    KEPT_WB_SMART_TAG_TYPES,
    KEPT_WB_WEB_PUBLISHING,
    KEPT_WB_FILE_RECOVERY_PR,
    KEPT_WB_WEB_PUBLISH_OBJECTS,
    KEPT_WB_EXT_LST,
    KEPT_WB_SLOT_COUNT,
};

// Every child of the workbook part in the order the format sets, those the
// model writes among them: an element of no known name is kept after the
// last known one before it (KeptPackage::workbook_after).
inline constexpr const char *WORKBOOK_CHILD_ORDER[] = {
    "fileVersion", "fileSharing", "workbookPr", "workbookProtection", "bookViews", "sheets",
    "functionGroups", "externalReferences", "definedNames", "calcPr", "oleSize",
    "customWorkbookViews", "pivotCaches", "smartTagPr", "smartTagTypes", "webPublishing",
    "fileRecoveryPr", "webPublishObjects", "extLst",
};
inline constexpr uint32_t WORKBOOK_CHILD_COUNT = 19;

struct KeptPackage {
    KeptPart *parts;
    uint32_t count;
    uint32_t capacity;
    HashTable<uint32_t> index;   // position in parts by name, ASCII case folded
    KeptRels root_rels;          // _rels/.rels beyond the workbook
    KeptRels workbook_rels;      // the workbook part's beyond what the writer makes
    KeptDefault *defaults;
    uint32_t default_count;
    uint32_t default_capacity;
    KeptSheet *other_sheets;     // in the order of the sheet list
    uint32_t other_sheet_count;
    uint32_t other_sheet_capacity;
    char *workbook_slots[KEPT_WB_SLOT_COUNT];
    // Children of unknown name as written (mc:AlternateContent,
    // xr:revisionPtr, ...): [0] before every known child, [k + 1] after
    // WORKBOOK_CHILD_ORDER[k]; null when none.
    char *workbook_after[WORKBOOK_CHILD_COUNT + 1];
    // 1 + the index in other_sheets of the sheet that opened when loaded
    // (a chart sheet), or 0; it opens again while the model's active sheet
    // is still active_other_sheet.
    uint32_t active_other;
    uint32_t active_other_sheet;
    // The workbook root element's attributes beyond the main namespace, as
    // written (" xmlns:r=\"...\" mc:Ignorable=\"x15\"" with the leading
    // space), so that kept fragments find their prefixes; null when none.
    char *workbook_root_attrs;
    // The workbook part's content type when it is not the plain one (the
    // macro-enabled or template types), else null.
    char *workbook_content_type;
};

// Takes data (malloc'ed, size bytes) whether it succeeds or not; the name
// and content type are copied. Returns the part, or null when memory runs
// out. A second part of the same name replaces the first.
KeptPart *kept_part_add(KeptPackage *pkg, const char *name, const char *content_type,
                        char *data, size_t size);
// The part of this name (ASCII case folded), or null.
KeptPart *kept_part_find(const KeptPackage *pkg, const char *name);
// Removes and frees the part of this name, if any; for a reader that comes
// to model a part it first kept.
void kept_part_remove(KeptPackage *pkg, const char *name);
void kept_package_free(KeptPackage *pkg);
// Sets reached[i] (one flag per part, zeroed by the caller) for every part
// that rels reach, directly or through the parts they reach.
void kept_reach(const KeptPackage *pkg, const KeptRels *rels, uint8_t *reached);

// Rewrites the kept parts that name cells by sheet (the formulas of kept
// charts, the source of kept pivot caches) as the edit says
// (model/kept_edits.cpp). -1 when memory runs out, with the parts done so
// far rewritten.
int kept_apply_ref_edit(WorkbookModel *wb, const RefEdit *edit);

// What an edit or the save had to leave out of what was kept: one entry per
// kind ("pivot table", "external link", ...), the first message with the
// number of times that kind was dropped since the last save.
struct DropNote {
    char *kind;
    char *message;
    uint32_t count;
};

struct DropList {
    DropNote *items;
    uint32_t count;
    uint32_t capacity;
};

// Records that something of `kind` was dropped, and why (printf format);
// later drops of a kind only count. 0, or -1 when memory runs out (the
// binding then raises MemoryError). The save turns the list into one
// warnings.warn (UserWarning) per kind and empties it.
int workbook_note_drop(WorkbookModel *wb, const char *kind, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void drop_list_clear(DropList *drops);
