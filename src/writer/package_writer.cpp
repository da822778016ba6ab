// The package's own parts: content types and relationships.
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include "writer.h"

namespace {

// Renders the content types part and the relationships of the package, the workbook and each
// worksheet, as text appended to the caller's XmlBuffer. media_extension is the one rule for media
// names: the Defaults here and the save driver's image part names both go through it, so they
// agree. The content types come out with Defaults first and Overrides after, and the loaded
// package's kept entries are merged into both groups. Relationship ids are worked out here and
// again by the code that writes the references, so order and numbering must match on both sides.
// No writer reports failure; the driver checks the buffer's failed flag when it adds the part.
const char NS_CONTENT_TYPES[] = "http://schemas.openxmlformats.org/package/2006/content-types";

}  // namespace

// Media extensions. The extension of a media part must be a plain token that
// does not clash with the package's own Defaults, so odd format texts from
// other producers (or none) still give a valid part name and content type.

static int ext_is_reserved(const char *e) {
    // An exact compare is enough because media_extension has already lowercased the text.
    return !strcmp(e, "xml") || !strcmp(e, "rels") || !strcmp(e, "vml");
}

// Accepts only ASCII letters and digits and lowercases them. "JPEG" gives "jpeg", a null or empty
// format gives "png", "x-emf" gives "bin" because of the hyphen, and "xml" gives "bin" because it
// is reserved.
void media_extension(const char *format, char out[MEDIA_EXT_SIZE]) {
    size_t n = 0;
    int ok = format && format[0];
    for (const char *p = format; ok && *p; p++) {
        char c = *p;
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        // n + 1 keeps room for the terminator, so the longest accepted text has MEDIA_EXT_SIZE - 1
        // characters. A longer one is refused whole, not cut short, and ends up as "bin".
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) || n + 1 >= MEDIA_EXT_SIZE) {
            ok = 0;
            break;
        }
        out[n++] = c;
    }
    out[n] = '\0';
    // ok is 0 for a missing format too, so this test has to come before the !ok one, or such
    // images would become "bin".
    if (!format || !format[0]) {
        strcpy(out, "png");
    } else if (!ok || ext_is_reserved(out)) {
        strcpy(out, "bin");
    }
}

// Expects an extension from media_extension, in lower case. The result is never null: "bin" and
// whatever else the table lacks get the generic binary type.
static const char *media_content_type(const char *ext) {
    static const struct { const char *ext, *type; } TYPES[] = {
        {"png", "image/png"},       {"jpeg", "image/jpeg"},   {"jpg", "image/jpeg"},
        {"gif", "image/gif"},       {"bmp", "image/bmp"},     {"tif", "image/tiff"},
        {"tiff", "image/tiff"},     {"emf", "image/x-emf"},   {"wmf", "image/x-wmf"},
        {"svg", "image/svg+xml"},   {"webp", "image/webp"},   {"ico", "image/x-icon"},
    };
    for (const auto &t : TYPES)
        if (!strcmp(t.ext, ext)) return t.type;
    return "application/octet-stream";
}

// Leaves the Relationships element open; each caller appends its entries and then the closing tag.
static void rel_start(XmlBuffer *b) {
    LIT(b, XML_DECLARATION);
    xmlbuf_append_str(b, "<Relationships xmlns=\"");
    xmlbuf_append_str(b, XMLNS_PACKAGE_RELS);
    xmlbuf_append_str(b, "\">");
}

// Stops inside the Target attribute, so the caller must append the target and then the closing
// quote and "/>". type is only the last piece of the relationship type, such as "worksheet",
// joined to REL_TYPE.
static void rel_id(XmlBuffer *b, uint64_t id, const char *type) {
    xmlbuf_append_str(b, "<Relationship Id=\"rId");
    xmlbuf_append_uint(b, id);
    xmlbuf_append_str(b, "\" Type=\"" REL_TYPE);
    xmlbuf_append_str(b, type);
    xmlbuf_append_str(b, "\" Target=\"");
}

// Uses the same test as the hyperlink loop of write_sheet_rels, since a local link gets no
// relationship. A sheet with nothing else to relate gets a relationships part only if this finds a
// link.
int sheet_has_hyperlink(const SheetModel *s) {
    for (uint32_t i = 0; i < s->cell_count; i++)
        if (s->cells[i].hyperlink && !hyperlink_is_local(s->cells[i].hyperlink)) return 1;
    return 0;
}

// Joins part, n and suffix to the part name: "/xl/charts/chart", 3 and ".xml" give
// /xl/charts/chart3.xml. Nothing is escaped here, so pass only fixed texts that need no escaping.
static void write_override(XmlBuffer *b, const char *part, uint64_t n, const char *suffix,
                           const char *type) {
    xmlbuf_append_str(b, "<Override PartName=\"");
    xmlbuf_append_str(b, part);
    xmlbuf_append_uint(b, n);
    xmlbuf_append_str(b, suffix);
    xmlbuf_append_str(b, "\" ContentType=\"application/vnd.openxmlformats-officedocument.");
    xmlbuf_append_str(b, type);
    xmlbuf_append_str(b, "\"/>");
}

// True when an earlier image of the workbook (before sheet s, image k) has
// the same media extension, so each extension gets one Default.
static int extension_seen_before(const WorkbookModel *wb, uint32_t s, uint32_t k,
                                 const char *ext) {
    char other[MEDIA_EXT_SIZE];
    for (uint32_t i = 0; i <= s; i++) {
        const SheetModel *sheet = wb->sheets[i];
        // Earlier sheets are searched in full, but sheet s only up to image k, so the image does
        // not find itself.
        uint32_t end = i == s ? k : sheet->image_count;
        for (uint32_t j = 0; j < end; j++) {
            media_extension(sheet->images[j]->format, other);
            if (!strcmp(other, ext)) return 1;
        }
    }
    return 0;
}

// The content type the save's own Default gives the extension, or null.
static const char *written_default(const WorkbookModel *wb, const char *ext) {
    // Case is ignored in this function because ext can come from a loaded package's own entries or
    // part names, which may be written as "XML" or "PNG".
    if (!strcasecmp(ext, "rels")) return "application/vnd.openxmlformats-package.relationships+xml";
    if (!strcasecmp(ext, "xml")) return "application/xml";
    char own[MEDIA_EXT_SIZE];
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        const SheetModel *s = wb->sheets[i];
        // The same condition that sets has_vml in write_content_types; the two must change
        // together, or an extension ends up with two Defaults or none.
        if (s->comment_count && !strcasecmp(ext, "vml"))
            return "application/vnd.openxmlformats-officedocument.vmlDrawing";
        for (uint32_t k = 0; k < s->image_count; k++) {
            media_extension(s->images[k]->format, own);
            if (!strcasecmp(own, ext)) return media_content_type(own);
        }
    }
    return nullptr;
}

// The Defaults the loaded package had for extensions the save gives none,
// then an Override for each kept part its extension's Default does not
// give the type of.
static void write_kept_content_types(XmlBuffer *b, const WorkbookModel *wb, const KeptSave *plan,
                                     int defaults) {
    const KeptPackage *k = &wb->kept;
    if (defaults) {
        for (uint32_t i = 0; i < k->default_count; i++) {
            const KeptDefault *d = &k->defaults[i];
            // A second Default for the same extension would clash with the save's own. If the
            // loaded one gave another type, the kept parts that relied on it get an Override in
            // the second pass.
            if (written_default(wb, d->extension)) continue;
            // The first of several entries for one extension wins, ignoring case. The lookup in
            // the second pass also takes the first match, so both agree on the type.
            int repeated = 0;
            for (uint32_t j = 0; j < i && !repeated; j++)
                repeated = !strcasecmp(k->defaults[j].extension, d->extension);
            if (repeated) continue;
            xmlbuf_append_str(b, "<Default Extension=\"");
            xmlbuf_append_escaped_attr(b, d->extension);
            xmlbuf_append_str(b, "\" ContentType=\"");
            xmlbuf_append_escaped_attr(b, d->content_type);
            xmlbuf_append_str(b, "\"/>");
        }
        return;
    }
    // names and parts share one index. An entry without a name or a type gets no Override.
    for (uint32_t i = 0; plan && i < plan->count; i++) {
        const char *name = plan->names[i];
        const char *type = k->parts[i].content_type;
        if (!name || !type) continue;
        // The dot is looked for after the last slash, so "a.b/item" has no extension and gets an
        // Override. For "customXml/item1.xml" the Default gives application/xml, and an Override
        // is written only if the part's type differs.
        const char *slash = strrchr(name, '/');
        const char *dot = strrchr(slash ? slash : name, '.');
        const char *given = dot ? written_default(wb, dot + 1) : nullptr;
        for (uint32_t j = 0; dot && !given && j < k->default_count; j++)
            if (!strcasecmp(k->defaults[j].extension, dot + 1)) given = k->defaults[j].content_type;
        if (given && strcmp(given, type) == 0) continue;
        xmlbuf_append_str(b, "<Override PartName=\"/");
        xmlbuf_append_escaped_attr(b, name);
        xmlbuf_append_str(b, "\" ContentType=\"");
        xmlbuf_append_escaped_attr(b, type);
        xmlbuf_append_str(b, "\"/>");
    }
}

// kept must be planned and its no_styles set before this call, since both decide which entries are
// written.
void write_content_types(XmlBuffer *b, const WorkbookModel *wb, const KeptSave *kept) {
    int has_png = 0, has_jpeg = 0, has_gif = 0, has_bmp = 0, has_vml = 0, has_other = 0;
    uint64_t chart_total = 0;
    char ext[MEDIA_EXT_SIZE];
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        const SheetModel *s = wb->sheets[i];
        if (s->comment_count) has_vml = 1;
        // Charts are numbered through the whole workbook, not per sheet: sheets with 2, 0 and 3
        // charts need chart1 to chart5.
        chart_total += s->chart_count;
        for (uint32_t k = 0; k < s->image_count; k++) {
            media_extension(s->images[k]->format, ext);
            if (!strcmp(ext, "png")) has_png = 1;
            else if (!strcmp(ext, "jpeg")) has_jpeg = 1;
            else if (!strcmp(ext, "gif")) has_gif = 1;
            else if (!strcmp(ext, "bmp")) has_bmp = 1;
            else has_other = 1;
        }
    }

    LIT(b, XML_DECLARATION);
    xmlbuf_append_str(b, "<Types xmlns=\"");
    xmlbuf_append_str(b, NS_CONTENT_TYPES);
    xmlbuf_append_str(b, "\">");
    xmlbuf_append_str(b,
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>");
    if (has_png) xmlbuf_append_str(b, "<Default Extension=\"png\"  ContentType=\"image/png\"/>");
    if (has_jpeg) xmlbuf_append_str(b, "<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>");
    if (has_gif) xmlbuf_append_str(b, "<Default Extension=\"gif\"  ContentType=\"image/gif\"/>");
    if (has_bmp) xmlbuf_append_str(b, "<Default Extension=\"bmp\"  ContentType=\"image/bmp\"/>");
    // Every other extension in order of first use; a media part without a
    // Default would have no content type at all.
    // A few distinct extensions are remembered; past that the earlier images
    // are searched again.
    char seen[16][MEDIA_EXT_SIZE];
    uint32_t seen_count = 0;
    for (uint32_t i = 0; has_other && i < wb->sheet_count; i++) {
        const SheetModel *s = wb->sheets[i];
        for (uint32_t k = 0; k < s->image_count; k++) {
            media_extension(s->images[k]->format, ext);
            // These four have their Defaults already. "jpg" is a different extension from "jpeg"
            // and gets its own Default here, with the same image/jpeg type.
            if (!strcmp(ext, "png") || !strcmp(ext, "jpeg") || !strcmp(ext, "gif") ||
                !strcmp(ext, "bmp"))
                continue;
            int known = 0;
            for (uint32_t j = 0; j < seen_count && !known; j++) known = !strcmp(seen[j], ext);
            // While slots are free, seen holds every other extension met so far, so the slow
            // search through earlier images is needed only once all 16 are taken.
            if (known || (seen_count == 16 && extension_seen_before(wb, i, k, ext))) continue;
            if (seen_count < 16) memcpy(seen[seen_count++], ext, MEDIA_EXT_SIZE);
            xmlbuf_append_str(b, "<Default Extension=\"");
            xmlbuf_append_str(b, ext);
            xmlbuf_append_str(b, "\" ContentType=\"");
            xmlbuf_append_str(b, media_content_type(ext));
            xmlbuf_append_str(b, "\"/>");
        }
    }
    if (has_vml)
        xmlbuf_append_str(b, "<Default Extension=\"vml\" ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\"/>");
    // First pass, Defaults only; the second pass below adds the kept Overrides, so the two kinds
    // of entry stay grouped.
    write_kept_content_types(b, wb, kept, 1);
    // A macro-enabled or template workbook keeps its own type.
    xmlbuf_append_str(b, "<Override PartName=\"/xl/workbook.xml\" ContentType=\"");
    xmlbuf_append_escaped_attr(b, kept->main_type);
    xmlbuf_append_str(b, "\"/>");
    xmlbuf_append_str(b,
        "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>");
    if (!kept->no_styles)
        xmlbuf_append_str(b,
            "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>");
    for (uint32_t i = 0; i < wb->sheet_count; i++)
        write_override(b, "/xl/worksheets/sheet", i + 1, ".xml", "spreadsheetml.worksheet+xml");
    // A drawing carries its sheet's number, so drawings on sheets 1 and 3 are drawing1 and
    // drawing3 with no drawing2. Comments parts are numbered the same way.
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        const SheetModel *s = wb->sheets[i];
        if (sheet_has_drawing(s))
            write_override(b, "/xl/drawings/drawing", i + 1, ".xml", "drawing+xml");
    }
    for (uint64_t k = 1; k <= chart_total; k++)
        write_override(b, "/xl/charts/chart", k, ".xml", "drawingml.chart+xml");
    for (uint32_t i = 0; i < wb->sheet_count; i++)
        if (wb->sheets[i]->comment_count)
            write_override(b, "/xl/comments/comments", i + 1, ".xml", "spreadsheetml.comments+xml");
    write_table_overrides(b, wb);
    write_docprops_overrides(b, wb);
    write_kept_content_types(b, wb, kept, 0);
    xmlbuf_append_str(b, "</Types>");
}

void write_package_rels(XmlBuffer *b, const KeptSave *kept) {
    const KeptRels *root = &kept->wb->kept.root_rels;
    rel_start(b);
    // The id is searched from 1 against the root relationships that were loaded, because ids must
    // be unique within one relationships part.
    rel_id(b, kept_rels_next_free(root, 1), "officeDocument");
    xmlbuf_append_str(b, "xl/workbook.xml\"/>");
    write_docprops_rels(b, kept->wb);
    write_kept_rels(b, root, "", kept);
    xmlbuf_append_str(b, "</Relationships>");
}

void write_workbook_rels(XmlBuffer *b, const WorkbookModel *wb, const KeptSave *kept) {
    rel_start(b);
    uint32_t sst = workbook_free_rid(wb, 0);
    rel_id(b, sst, "sharedStrings");
    xmlbuf_append_str(b, "sharedStrings.xml\"/>");
    // Follows the same flag as the styles Override, so a package saved without the part neither
    // declares it nor points at it.
    if (!kept->no_styles) {
        // The search starts after the id just used, so the two new relationships cannot share one.
        rel_id(b, workbook_free_rid(wb, sst + 1), "styles");
        xmlbuf_append_str(b, "styles.xml\"/>");
    }
    // Sheet ids can have gaps where other relationships hold an id, so they are not simply the
    // first plus i. write_workbook gets only the model, not these ids, and its sheet references
    // must come to the same sequence.
    uint32_t rid = workbook_first_sheet_rid(wb);
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        if (i) rid = workbook_free_rid(wb, rid + 1);
        rel_id(b, rid, "worksheet");
        xmlbuf_append_str(b, "worksheets/sheet");
        xmlbuf_append_uint(b, (uint64_t)i + 1);
        xmlbuf_append_str(b, ".xml\"/>");
    }
    write_kept_rels(b, &wb->kept.workbook_rels, "xl/workbook.xml", kept);
    xmlbuf_append_str(b, "</Relationships>");
}

// Worksheet relationships: the kept ones with their ids, then drawing, VML
// and comments, then hyperlinks in cell order, then tables (to parts
// numbered from first_table), numbered as write_worksheet numbers its
// references.
void write_sheet_rels(XmlBuffer *b, const SheetModel *s, uint32_t n, uint32_t first_table,
                      const KeptSave *kept) {
    rel_start(b);
    char source[64];
    // Fits easily: 19 characters, at most 10 digits, ".xml" and the terminator make 34 bytes.
    snprintf(source, sizeof source, "xl/worksheets/sheet%u.xml", n);
    write_kept_rels(b, &s->kept_rels, source, kept);
    // With a first id of 4, a drawing, comments and two external links, the drawing is rId4, the
    // VML rId5, the comments rId6, the links rId7 and rId8, and tables start at rId9. save_sheet
    // computes the same positions for the worksheet's references.
    uint64_t next = sheet_first_rid(s);
    if (sheet_has_drawing(s)) {
        rel_id(b, next++, "drawing");
        xmlbuf_append_str(b, "../drawings/drawing");
        xmlbuf_append_uint(b, n);
        xmlbuf_append_str(b, ".xml\"/>");
    }
    // Comments take two ids, with the VML first: the worksheet's legacy drawing reference is the
    // id right after the drawing's.
    if (s->comment_count) {
        rel_id(b, next++, "vmlDrawing");
        xmlbuf_append_str(b, "../drawings/vmlDrawing");
        xmlbuf_append_uint(b, n);
        xmlbuf_append_str(b, ".vml\"/>");
        rel_id(b, next++, "comments");
        xmlbuf_append_str(b, "../comments/comments");
        xmlbuf_append_uint(b, n);
        xmlbuf_append_str(b, ".xml\"/>");
    }
    for (uint32_t i = 0; i < s->cell_count; i++) {
        const CellRecord *c = &s->cells[i];
        // A skipped cell must not use up an id, or every later link and table reference would be
        // off by one. Two cells with the same external link still take an id each.
        if (!c->hyperlink || hyperlink_is_local(c->hyperlink)) continue;
        rel_id(b, next++, "hyperlink");
        xmlbuf_append_escaped_attr(b, c->hyperlink);
        // Without the External mode the target would be read as the name of a part inside the
        // package.
        xmlbuf_append_str(b, "\" TargetMode=\"External\"/>");
    }
    // next is now one past the last link, the id the first table takes.
    write_table_rels(b, s, (uint32_t)next, first_table);
    xmlbuf_append_str(b, "</Relationships>");
}
