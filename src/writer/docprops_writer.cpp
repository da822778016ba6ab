// The document property parts: core, application (with the sheet list
// spreadsheet programs expect) and, when there are any, custom properties;
// with their root relationships and content types.
#include <string.h>
#include "writer.h"

namespace {

// These URIs are bound to the prefixes that the element names below spell out as literals (cp:,
// dc:, dcterms:, vt:), so a prefix changed in one place must be changed in the NEEDED tables too.
const char NS_CP[] = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
const char NS_DC[] = "http://purl.org/dc/elements/1.1/";
const char NS_DCTERMS[] = "http://purl.org/dc/terms/";
const char NS_DCMITYPE[] = "http://purl.org/dc/dcmitype/";
const char NS_XSI[] = "http://www.w3.org/2001/XMLSchema-instance";
const char NS_APP[] = "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
const char NS_CUSTOM[] = "http://schemas.openxmlformats.org/officeDocument/2006/custom-properties";
const char NS_VT[] = "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes";
// The property set every custom property of the application belongs to.
const char CUSTOM_FMTID[] = "{D5CDD505-2E9C-101B-9397-08002B2CF9AE}";

// One namespace declaration that a root element cannot do without.
struct Namespace {
    // The tables end this text at the equals sign, because it serves twice: as the key searched
    // for in the kept attributes and as the start of the declaration written. write_root_attrs
    // adds both quotes.
    const char *attr;  // " xmlns:cp=\""
    const char *uri;
};

}  // namespace

// The root's attributes: those a loaded part had, as written, and every
// declaration the elements written here need that they lack.
static void write_root_attrs(XmlBuffer *b, const char *kept, const Namespace *needed, size_t n) {
    // The kept text follows the element name directly and is not escaped, so it has to bring its
    // own leading space.
    if (kept) xmlbuf_append_str(b, kept);
    // A declaration found in the kept text is skipped, since an attribute given twice makes the
    // XML ill-formed. The leading space and the equals sign keep the names apart: " xmlns=" does
    // not match inside " xmlns:vt=". A kept text with only the default namespace thus gains just
    // the vt declaration.
    for (size_t i = 0; i < n; i++) {
        // " xmlns:cp=" without its quote: kept texts quote with '"'.
        if (kept && strstr(kept, needed[i].attr)) continue;
        xmlbuf_append_str(b, needed[i].attr);
        xmlbuf_append_str(b, "\"");
        xmlbuf_append_str(b, needed[i].uri);
        xmlbuf_append_str(b, "\"");
    }
}

// Null leaves the element out, while an empty string still writes an empty element. The tag goes
// in unescaped, so it must be a plain element name.
static void text_element(XmlBuffer *b, const char *tag, const char *text) {
    if (!text) return;
    xmlbuf_append_str(b, "<");
    xmlbuf_append_str(b, tag);
    xmlbuf_append_str(b, ">");
    xmlbuf_append_escaped_literal(b, text);
    xmlbuf_append_str(b, "</");
    xmlbuf_append_str(b, tag);
    xmlbuf_append_str(b, ">");
}

// An unset time writes no element. The type attribute uses the xsi and dcterms prefixes, so the
// root must declare both; write_core_props lists them in its table.
static void time_element(XmlBuffer *b, const char *tag, const PropTime &t) {
    if (!prop_time_set(t)) return;
    char text[PROP_TIME_TEXT];
    prop_time_format(t, text);
    xmlbuf_append_str(b, "<");
    xmlbuf_append_str(b, tag);
    xmlbuf_append_str(b, " xsi:type=\"dcterms:W3CDTF\">");
    xmlbuf_append_str(b, text);
    xmlbuf_append_str(b, "</");
    xmlbuf_append_str(b, tag);
    xmlbuf_append_str(b, ">");
}

void write_core_props(XmlBuffer *b, const WorkbookModel *wb) {
    static const Namespace NEEDED[] = {
        {" xmlns:cp=", NS_CP}, {" xmlns:dc=", NS_DC}, {" xmlns:dcterms=", NS_DCTERMS},
        {" xmlns:dcmitype=", NS_DCMITYPE}, {" xmlns:xsi=", NS_XSI},
    };
    const DocPropertiesRecord *p = &wb->properties;
    LIT(b, XML_DECLARATION);
    xmlbuf_append_str(b, "<cp:coreProperties");
    write_root_attrs(b, p->core_root_attrs, NEEDED, sizeof NEEDED / sizeof *NEEDED);
    xmlbuf_append_str(b, ">");
    text_element(b, "dc:title", p->title);
    text_element(b, "dc:subject", p->subject);
    text_element(b, "dc:creator", p->creator);
    text_element(b, "cp:keywords", p->keywords);
    text_element(b, "dc:description", p->description);
    text_element(b, "cp:lastModifiedBy", p->last_modified_by);
    text_element(b, "cp:lastPrinted", p->last_printed);
    time_element(b, "dcterms:created", p->created);
    time_element(b, "dcterms:modified", p->modified);
    text_element(b, "cp:category", p->category);
    text_element(b, "cp:contentStatus", p->content_status);
    text_element(b, "dc:identifier", p->identifier);
    text_element(b, "dc:language", p->language);
    text_element(b, "cp:revision", p->revision);
    text_element(b, "cp:version", p->version);
    // What is kept here goes in as raw markup. It may use prefixes that only the loaded root
    // declared, which is one reason the root's kept attributes are written back.
    if (p->core_other) xmlbuf_append_str(b, p->core_other);
    xmlbuf_append_str(b, "</cp:coreProperties>");
}

// Whether a sheet of the list kept from the file is a chart sheet.
static bool is_chart_sheet(const WorkbookModel *wb, const KeptSheet *k) {
    // Only the end of the relationship type is compared, so the namespace in front of it does not
    // matter: a type ending in "/relationships/chartsheet" matches.
    static const char SUFFIX[] = "/chartsheet";
    // A sheet without a relationship id, with an id that is not found or with a relationship that
    // has no type ends with n = 0 and counts as no chart sheet.
    const KeptRel *r = k->rel_id ? kept_rels_find(&wb->kept.workbook_rels, k->rel_id) : nullptr;
    size_t n = r && r->type ? strlen(r->type) : 0;
    // sizeof counts the terminating zero, so the suffix is 11 characters long. The length test has
    // to come first: it keeps r from being used when null and the pointer from starting before the
    // text.
    return n >= sizeof SUFFIX - 1 && strcmp(r->type + n - (sizeof SUFFIX - 1), SUFFIX) == 0;
}

// Each call adds two variants, the heading and its count, which is why write_sheet_list gives the
// vector a size of 2 * pairs.
static void heading_pair(XmlBuffer *b, const char *heading, uint32_t count) {
    xmlbuf_append_str(b, "<vt:variant><vt:lpstr>");
    xmlbuf_append_str(b, heading);
    xmlbuf_append_str(b, "</vt:lpstr></vt:variant><vt:variant><vt:i4>");
    xmlbuf_append_uint(b, count);
    xmlbuf_append_str(b, "</vt:i4></vt:variant>");
}

// The sheet list: a heading pair (kind, count) per kind of sheet, then the
// names in the same order: the worksheets, then the chart sheets.
static void write_sheet_list(XmlBuffer *b, const WorkbookModel *wb) {
    // The chart sheets are counted before anything is written, because both vectors state their
    // size ahead of their entries.
    uint32_t charts = 0;
    for (uint32_t i = 0; i < wb->kept.other_sheet_count; i++)
        charts += is_chart_sheet(wb, &wb->kept.other_sheets[i]);
    // Each comparison adds 0 or 1. With 3 worksheets and 2 chart sheets there are 2 pairs, so the
    // first vector has size 4 and the second 3 + 2 = 5.
    uint32_t pairs = (wb->sheet_count > 0) + (charts > 0);
    if (!pairs) return;
    xmlbuf_append_str(b, "<HeadingPairs><vt:vector size=\"");
    xmlbuf_append_uint(b, 2 * pairs);
    xmlbuf_append_str(b, "\" baseType=\"variant\">");
    if (wb->sheet_count) heading_pair(b, "Worksheets", wb->sheet_count);
    if (charts) heading_pair(b, "Charts", charts);
    xmlbuf_append_str(b, "</vt:vector></HeadingPairs><TitlesOfParts><vt:vector size=\"");
    xmlbuf_append_uint(b, (uint64_t)wb->sheet_count + charts);
    xmlbuf_append_str(b, "\" baseType=\"lpstr\">");
    // A worksheet without a name still needs an entry: text_element writes nothing for null, and
    // the vector would then hold fewer names than its size says.
    for (uint32_t i = 0; i < wb->sheet_count; i++)
        text_element(b, "vt:lpstr", wb->sheets[i]->name ? wb->sheets[i]->name : "Sheet");
    for (uint32_t i = 0; i < wb->kept.other_sheet_count; i++) {
        const KeptSheet *k = &wb->kept.other_sheets[i];
        // This must be the same test as in the count above, or the names would not add up to the
        // announced size. Sheets of other kinds are left out of both.
        if (is_chart_sheet(wb, k)) text_element(b, "vt:lpstr", k->name ? k->name : "Chart");
    }
    xmlbuf_append_str(b, "</vt:vector></TitlesOfParts>");
}

void write_app_props(XmlBuffer *b, const WorkbookModel *wb) {
    // Application, Company and the other plain elements carry no prefix, so they depend on the
    // default namespace; vt is needed by the sheet list.
    static const Namespace NEEDED[] = {{" xmlns=", NS_APP}, {" xmlns:vt=", NS_VT}};
    const DocPropertiesRecord *p = &wb->properties;
    LIT(b, XML_DECLARATION);
    xmlbuf_append_str(b, "<Properties");
    write_root_attrs(b, p->app_root_attrs, NEEDED, 2);
    xmlbuf_append_str(b, ">");
    text_element(b, "Application", p->application);
    // The list is built anew from the model on each save, so it follows sheets that were added,
    // removed or renamed.
    write_sheet_list(b, wb);
    text_element(b, "Company", p->company);
    if (p->app_other) xmlbuf_append_str(b, p->app_other);
    xmlbuf_append_str(b, "</Properties>");
}

void write_custom_props(XmlBuffer *b, const WorkbookModel *wb) {
    static const Namespace NEEDED[] = {{" xmlns=", NS_CUSTOM}, {" xmlns:vt=", NS_VT}};
    const CustomProperties *c = &wb->custom_properties;
    LIT(b, XML_DECLARATION);
    xmlbuf_append_str(b, "<Properties");
    // The root's kept attributes are stored with the document properties, not with the custom
    // property list that supplies the items.
    write_root_attrs(b, wb->properties.custom_root_attrs, NEEDED, 2);
    xmlbuf_append_str(b, ">");
    for (uint32_t i = 0; i < c->count; i++) {
        const CustomPropertyRecord *r = &c->items[i];
        xmlbuf_append_str(b, "<property fmtid=\"");
        xmlbuf_append_str(b, CUSTOM_FMTID);
        // Property ids 0 and 1 are reserved: the application starts at 2.
        xmlbuf_append_str(b, "\" pid=\"");
        // The id follows from the position in the list: the first item gets 2, the second 3.
        // Removing an item therefore shifts the ids of those after it.
        xmlbuf_append_uint(b, (uint64_t)i + 2);
        xmlbuf_append_str(b, "\" name=\"");
        xmlbuf_append_escaped_attr(b, r->name ? r->name : "");
        xmlbuf_append_str(b, "\"><vt:");
        // The name is written unescaped in the start tag and again in the end tag, so it must be a
        // valid element name of the vt namespace.
        xmlbuf_append_str(b, r->vt_name);
        xmlbuf_append_str(b, ">");
        xmlbuf_append_escaped_literal(b, r->text ? r->text : "");
        xmlbuf_append_str(b, "</vt:");
        xmlbuf_append_str(b, r->vt_name);
        xmlbuf_append_str(b, "></property>");
    }
    xmlbuf_append_str(b, "</Properties>");
}

// The parts in the order the save writes them, and what names them.
static const struct {
    // Stored without a leading slash, as the root relationships use it for their target;
    // write_docprops_overrides puts the slash in front. The custom part has to stay last, because
    // docprops_count drops it by shortening the loop to the first two entries.
    const char *part;
    const char *rel_type;
    const char *content_type;
} DOCPROPS[] = {
    {"docProps/core.xml",
     "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
     "application/vnd.openxmlformats-package.core-properties+xml"},
    {"docProps/app.xml", REL_TYPE "extended-properties",
     "application/vnd.openxmlformats-officedocument.extended-properties+xml"},
    {"docProps/custom.xml", REL_TYPE "custom-properties",
     "application/vnd.openxmlformats-officedocument.custom-properties+xml"},
};

// A part that the loaded file had is written even when no property is left in it;
// write_custom_props then gives a root without properties.
int docprops_writes_custom(const WorkbookModel *wb) {
    return wb->custom_properties.count || wb->properties.had_custom_part;
}

// Relationships and content types both take their loop limit from here, so a part is named in both
// or in neither.
static uint32_t docprops_count(const WorkbookModel *wb) {
    return docprops_writes_custom(wb) ? 3 : 2;
}

void write_docprops_rels(XmlBuffer *b, const WorkbookModel *wb) {
    const KeptRels *root = &wb->kept.root_rels;
    // The workbook's relationship takes the first number the kept ones
    // leave free (write_package_rels); these take the next ones.
    uint32_t id = kept_rels_next_free(root, 1);
    for (uint32_t i = 0; i < docprops_count(wb); i++) {
        // The search starts one past the last number used, since the kept list does not know the
        // numbers given out here. With rId1 and rId3 kept, the workbook has 2, and the parts get
        // 4, 5 and, for custom properties, 6.
        id = kept_rels_next_free(root, id + 1);
        xmlbuf_append_str(b, "<Relationship Id=\"rId");
        xmlbuf_append_uint(b, id);
        xmlbuf_append_str(b, "\" Type=\"");
        xmlbuf_append_str(b, DOCPROPS[i].rel_type);
        xmlbuf_append_str(b, "\" Target=\"");
        xmlbuf_append_str(b, DOCPROPS[i].part);
        xmlbuf_append_str(b, "\"/>");
    }
}

void write_docprops_overrides(XmlBuffer *b, const WorkbookModel *wb) {
    for (uint32_t i = 0; i < docprops_count(wb); i++) {
        xmlbuf_append_str(b, "<Override PartName=\"/");
        xmlbuf_append_str(b, DOCPROPS[i].part);
        xmlbuf_append_str(b, "\" ContentType=\"");
        xmlbuf_append_str(b, DOCPROPS[i].content_type);
        xmlbuf_append_str(b, "\"/>");
    }
}
