// The parts a save writes back as they were loaded: which of them go, the
// names they go under (a kept part whose name the save makes itself is
// renamed), and the relationships that point at them, re-pointed at the
// parts as saved.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include "archive_writer.h"
#include "writer.h"
#include "../support/mem.h"

// ---------------------------------------------------------------- names the save makes

// "<prefix><n><suffix>" for some n in 1..count: the families of names the
// save numbers itself. suffix null: any extension after a dot.
static int numbered(const char *name, const char *prefix, const char *suffix, uint64_t count) {
    size_t p = strlen(prefix);
    if (strncasecmp(name, prefix, p) != 0) return 0;
    const char *digits = name + p;
    const char *q = digits;
    uint64_t n = 0;
    while (*q >= '0' && *q <= '9' && n <= count) n = n * 10 + (uint64_t)(*q++ - '0');
    if (q == digits || digits[0] == '0' || n == 0 || n > count) return 0;
    if (!suffix) return *q == '.' && !strchr(q, '/');
    return strcasecmp(q, suffix) == 0;
}

namespace {

// How many of each numbered part the save makes.
struct MadeCounts {
    uint64_t sheets, charts, images, tables;
};

MadeCounts made_counts(const WorkbookModel *wb) {
    MadeCounts c = {wb->sheet_count, 0, 0, 0};
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        c.charts += wb->sheets[i]->chart_count;
        c.images += wb->sheets[i]->image_count;
        c.tables += wb->sheets[i]->tables.count;
    }
    return c;
}

}  // namespace

static int makes_part(const WorkbookModel *wb, const MadeCounts *c, const char *name) {
    static const char *const FIXED[] = {
        "[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
        "xl/sharedStrings.xml", "xl/styles.xml", "docProps/core.xml", "docProps/app.xml",
        "docProps/custom.xml",
    };
    for (const char *f : FIXED)
        if (strcasecmp(name, f) == 0) return 1;
    uint64_t sheets = c->sheets, charts = c->charts, images = c->images, tables = c->tables;
    // Drawings, notes and their drawings are numbered by sheet, for some
    // sheets only: the sheet a name would belong to decides.
    char digits[24];
    uint64_t n = 0;
    const char *per_sheet[][2] = {
        {"xl/drawings/drawing", ".xml"}, {"xl/drawings/_rels/drawing", ".xml.rels"},
        {"xl/drawings/vmlDrawing", ".vml"}, {"xl/comments/comments", ".xml"},
    };
    for (uint32_t f = 0; f < 4; f++) {
        if (!numbered(name, per_sheet[f][0], per_sheet[f][1], sheets)) continue;
        const char *d = name + strlen(per_sheet[f][0]);
        size_t len = strspn(d, "0123456789");
        snprintf(digits, sizeof digits, "%.*s", (int)(len < 20 ? len : 20), d);
        n = strtoull(digits, nullptr, 10);
        const SheetModel *s = wb->sheets[n - 1];
        int has = f < 2 ? sheet_has_drawing(s) : s->comment_count > 0;
        if (has) return 1;
    }
    return numbered(name, "xl/worksheets/sheet", ".xml", sheets) ||
           numbered(name, "xl/worksheets/_rels/sheet", ".xml.rels", sheets) ||
           numbered(name, "xl/charts/chart", ".xml", charts) ||
           numbered(name, "xl/tables/table", ".xml", tables) ||
           numbered(name, "xl/media/image", nullptr, images);
}

int save_makes_part(const WorkbookModel *wb, const char *name) {
    MadeCounts c = made_counts(wb);
    return makes_part(wb, &c, name);
}

// ---------------------------------------------------------------- the plan

void kept_save_free(KeptSave *plan) {
    for (uint32_t i = 0; i < plan->count; i++) free(plan->names[i]);
    free(plan->names);
    *plan = {};
}

static uint32_t folded_hash(const char *name) {
    uint32_t h = 2166136261u;
    for (const unsigned char *p = (const unsigned char *)name; *p; p++)
        h = (h ^ (unsigned char)(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p)) * 16777619u;
    return h;
}

// The names given so far, and what the save makes itself.
struct NamesTaken {
    const KeptSave *plan;
    MadeCounts made;
    HashTable<uint32_t> given;  // index in plan->names
};

static int name_taken(const NamesTaken *t, const char *name) {
    if (makes_part(t->plan->wb, &t->made, name)) return 1;
    auto same = [&](uint32_t i) { return strcasecmp(t->plan->names[i], name) == 0; };
    return t->given.find(folded_hash(name), same) != nullptr;
}

// The part's name, or when the save makes one of that name, the first
// "<base>_<n>.<ext>" in the same folder that nothing else takes.
static char *saved_name(const NamesTaken *t, const char *name) {
    if (!name_taken(t, name)) return text_copy(name);
    const char *slash = strrchr(name, '/');
    const char *dot = strrchr(slash ? slash : name, '.');
    size_t base = dot ? (size_t)(dot - name) : strlen(name);
    size_t size = strlen(name) + 16;
    char *out = (char *)malloc(size);
    if (!out) return nullptr;
    for (uint32_t n = 1; n < UINT32_MAX; n++) {
        snprintf(out, size, "%.*s_%u%s", (int)base, name, n, dot ? dot : "");
        if (!name_taken(t, out)) return out;
    }
    free(out);
    return nullptr;
}

// The workbook part's content type for each extension a target may have:
// the application refuses a file whose extension and type disagree.
static const struct {
    const char *ext;
    const char *type;
    uint8_t macros;
} MAIN_TYPES[] = {
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml", 0},
    {".xltx", "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml", 0},
    {".xlsm", "application/vnd.ms-excel.sheet.macroEnabled.main+xml", 1},
    {".xltm", "application/vnd.ms-excel.template.macroEnabled.main+xml", 1},
    {".xlam", "application/vnd.ms-excel.addin.macroEnabled.main+xml", 1},
};

static int main_type_of(const char *path) {
    size_t n = path ? strlen(path) : 0;
    for (uint32_t i = 0; n >= 5 && i < sizeof MAIN_TYPES / sizeof MAIN_TYPES[0]; i++)
        if (strcasecmp(path + n - 5, MAIN_TYPES[i].ext) == 0) return (int)i;
    return -1;
}

static int is_vba(const KeptRel *r) {
    return r->type && strlen(r->type) >= 11 && !strcmp(r->type + strlen(r->type) - 11, "/vbaProject");
}

int save_drops_macros(const WorkbookModel *wb, const char *path) {
    int t = main_type_of(path);
    if (t < 0 || MAIN_TYPES[t].macros) return 0;
    const KeptRels *rels = &wb->kept.workbook_rels;
    for (uint32_t i = 0; i < rels->count; i++)
        if (is_vba(&rels->items[i])) return 1;
    return 0;
}

int kept_save_plan(KeptSave *plan, const WorkbookModel *wb, const char *path) {
    *plan = {};
    plan->wb = wb;
    int type = main_type_of(path);
    plan->main_type = type >= 0 ? MAIN_TYPES[type].type
                             : wb->kept.workbook_content_type ? wb->kept.workbook_content_type
                                                              : MAIN_TYPES[0].type;
    plan->drop_macros = (uint8_t)save_drops_macros(wb, path);
    const KeptPackage *k = &wb->kept;
    if (!k->count) return 0;
    uint8_t *reached = (uint8_t *)calloc(k->count, 1);
    plan->names = (char **)calloc(k->count, sizeof *plan->names);
    if (!reached || !plan->names) {
        free(reached);
        free(plan->names);
        plan->names = nullptr;
        return -1;
    }
    plan->count = k->count;
    // What the workbook still points at goes, with what nothing pointed at
    // when loaded; the parts of removed sheets stay behind.
    kept_reach(k, &k->root_rels, reached);
    for (uint32_t i = 0; i < k->workbook_rels.count; i++) {
        KeptRels one = {&k->workbook_rels.items[i], 1, 0};
        if (!(plan->drop_macros && is_vba(one.items))) kept_reach(k, &one, reached);
    }
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        const SheetModel *s = wb->sheets[i];
        kept_reach(k, &s->kept_rels, reached);
        // and what the sheet's drawing and charts point at (model/images.h)
        if (s->drawing_keep) kept_reach(k, &s->drawing_keep->rels, reached);
        for (uint32_t j = 0; j < s->chart_count; j++)
            if (s->charts[j]->kept) kept_reach(k, &s->charts[j]->kept->rels, reached);
    }
    for (uint32_t i = 0; i < k->count; i++)
        if (k->parts[i].orphan && !reached[i]) {
            reached[i] = 1;
            kept_reach(k, &k->parts[i].rels, reached);
        }
    NamesTaken t = {plan, made_counts(wb), {}};
    int rc = t.given.reserve(k->count);  // every insert below fits
    for (uint32_t i = 0; i < k->count && rc == 0; i++) {
        if (!reached[i]) continue;
        if (!(plan->names[i] = saved_name(&t, k->parts[i].name))) rc = -1;
        else t.given.insert(folded_hash(plan->names[i]), i);
    }
    hash_table_free(&t.given);
    free(reached);
    if (rc < 0) kept_save_free(plan);
    return rc;
}

// ---------------------------------------------------------------- targets

const char *kept_saved_name(const KeptSave *plan, const char *loaded) {
    const KeptPart *p = loaded ? kept_part_find(&plan->wb->kept, loaded) : nullptr;
    const char *n = p && plan->names ? plan->names[p - plan->wb->kept.parts] : nullptr;
    return n ? n : loaded;
}

// The part name a kept relationship's target has in the saved package: a
// kept part's saved name, a loaded worksheet's new one, else as loaded.
static const char *saved_target(const KeptSave *plan, const char *target, char *buf,
                                size_t size) {
    const WorkbookModel *wb = plan->wb;
    if (kept_part_find(&wb->kept, target)) return kept_saved_name(plan, target);
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        const char *path = wb->sheets[i]->part_path;
        if (path && strcasecmp(path, target) == 0) {
            snprintf(buf, size, "xl/worksheets/sheet%u.xml", i + 1);
            return buf;
        }
    }
    return target;
}

// Appends target relative to the folder of source ("" for the root).
static void append_relative(XmlBuffer *b, const char *source, const char *target) {
    // The folders both names share are left out; every other folder of the
    // source is climbed out of with "..".
    size_t common = 0;
    for (size_t i = 0; source[i] && target[i] && source[i] == target[i]; i++)
        if (source[i] == '/') common = i + 1;
    for (const char *p = source + common; *p; p++)
        if (*p == '/') xmlbuf_append_str(b, "../");
    xmlbuf_append_escaped_attr(b, target + common);
}

void write_kept_rels(XmlBuffer *b, const KeptRels *rels, const char *source,
                     const KeptSave *plan) {
    char buf[64];
    for (uint32_t i = 0; i < rels->count; i++) {
        const KeptRel *r = &rels->items[i];
        if (plan->drop_macros && is_vba(r)) continue;
        xmlbuf_append_str(b, "<Relationship Id=\"");
        xmlbuf_append_escaped_attr(b, r->id ? r->id : "");
        xmlbuf_append_str(b, "\" Type=\"");
        xmlbuf_append_escaped_attr(b, r->type ? r->type : "");
        xmlbuf_append_str(b, "\" Target=\"");
        if (r->external || !r->target)
            xmlbuf_append_escaped_attr(b, r->target ? r->target : "");
        else
            append_relative(b, source, saved_target(plan, r->target, buf, sizeof buf));
        xmlbuf_append_str(b, r->external ? "\" TargetMode=\"External\"/>" : "\"/>");
    }
}

// Whether any internal target of rels is saved under another name.
static int rels_moved(const KeptSave *plan, const KeptRels *rels) {
    char buf[64];
    for (uint32_t i = 0; i < rels->count; i++) {
        const KeptRel *r = &rels->items[i];
        if (!r->external && r->target &&
            strcmp(saved_target(plan, r->target, buf, sizeof buf), r->target) != 0)
            return 1;
    }
    return 0;
}

// ---------------------------------------------------------------- the parts

int save_kept_parts(ZipWriter *zip, XmlBuffer *buf, const KeptSave *plan, ErrorInfo *err) {
    const KeptPackage *k = &plan->wb->kept;
    char rels_name[1200];
    for (uint32_t i = 0; i < plan->count; i++) {
        const char *name = plan->names[i];
        const KeptPart *p = &k->parts[i];
        if (!name) continue;
        // A chart sheet's chart shows the cells as they are now.
        int chart = p->size && p->content_type && strcmp(p->content_type, CHART_CONTENT_TYPE) == 0;
        if (chart) write_kept_chart_part(buf, p->data, p->size, plan->wb);
        size_t chart_size = 0;
        char *chart_data = chart && !buf->failed ? xmlbuf_take(buf, &chart_size) : nullptr;
        if (chart && !chart_data) {
            error_set(err, ERROR_MEMORY, "Out of memory while writing %s", name);
            return -1;
        }
        // The bytes stay with the model until the archive is closed.
        if (chart_data ? zipw_add(zip, name, chart_data, chart_size, 1) < 0
                       : zipw_add(zip, name, p->data, p->size, 0) < 0) {
            error_set(err, ERROR_IO, "ZIP write failed: %s", name);
            return -1;
        }
        if (!p->rels_data && !p->rels.count) continue;
        snprintf(rels_name, sizeof rels_name, "%s", name);
        const char *slash = strrchr(name, '/');
        if (slash)
            snprintf(rels_name, sizeof rels_name, "%.*s/_rels/%s.rels", (int)(slash - name), name,
                     slash + 1);
        else
            snprintf(rels_name, sizeof rels_name, "_rels/%s.rels", name);
        // Relationships whose targets all keep their names go back as they
        // were; a part renamed keeps its folder, so its relative targets hold.
        if (p->rels_data && (!p->rels.count || !rels_moved(plan, &p->rels))) {
            if (zipw_add(zip, rels_name, p->rels_data, p->rels_size, 0) < 0) {
                error_set(err, ERROR_IO, "ZIP write failed: %s", rels_name);
                return -1;
            }
            continue;
        }
        LIT(buf, XML_DECLARATION);
        xmlbuf_append_str(buf, "<Relationships xmlns=\"" XMLNS_PACKAGE_RELS "\">");
        write_kept_rels(buf, &p->rels, name, plan);
        xmlbuf_append_str(buf, "</Relationships>");
        if (buf->failed) {
            error_set(err, ERROR_MEMORY, "Out of memory while writing %s", rels_name);
            return -1;
        }
        size_t n = 0;
        char *data = xmlbuf_take(buf, &n);
        if (zipw_add(zip, rels_name, data, n, 1) < 0) {
            error_set(err, ERROR_IO, "ZIP write failed: %s", rels_name);
            return -1;
        }
    }
    return 0;
}
