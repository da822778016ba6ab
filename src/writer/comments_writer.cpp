// Comments part and the legacy VML drawing that shows the notes.
#include <stdlib.h>
#include <string.h>
#include "writer.h"
#include "../support/hash_table.h"
#include "../support/xmlscan.h"

namespace {

// Block n covers the ids from n * 1024 up to the start of the next block, so block 1 is 1024 to
// 2047.
constexpr uint64_t SHAPES_PER_BLOCK = 1024;

// Distinct authors in order of first appearance, found through a hash
// table so that many comments by many authors stay linear.
struct AuthorList {
    const char **authors;       // point into the comments, not owned
    uint32_t count;
    HashTable<uint32_t> index;  // position in authors
};

}  // namespace

static void author_list_free(AuthorList *l) {
    free(l->authors);
    hash_table_free(&l->index);
}

// Builds the list and the author id of every comment; -1 when memory runs out.
static int author_list_build(AuthorList *l, const SheetModel *sheet, uint32_t *ids) {
    uint32_t n = sheet->comment_count;
    l->authors = (const char **)malloc((size_t)n * sizeof *l->authors);
    l->count = 0;
    if (!l->authors || l->index.reserve(n) < 0) return -1;
    for (uint32_t i = 0; i < n; i++) {
        const char *a = sheet->comments[i].author ? sheet->comments[i].author : "";
        bool added;
        uint32_t *pos = l->index.find_or_insert(
            hash_text(a), [&](uint32_t k) { return strcmp(l->authors[k], a) == 0; }, l->count,
            &added);
        if (!pos) return -1;
        if (added) l->authors[l->count++] = a;
        ids[i] = *pos;
    }
    return 0;
}

// Turns zero-based model positions into a cell reference with one-based rows: row 4 is written as
// 5. Negative positions count as 0, and the addition is done in 64 bits so the largest row cannot
// overflow.
static void write_cell_ref(XmlBuffer *b, int32_t row, int32_t column) {
    xmlbuf_append_column(b, column < 0 ? 0 : (uint32_t)column);
    xmlbuf_append_uint(b, (uint64_t)(row < 0 ? 0 : row) + 1);
}

void write_comments(XmlBuffer *b, const SheetModel *sheet) {
    uint32_t n = sheet->comment_count;
    if (!n) return;
    AuthorList authors = {};
    uint32_t *ids = (uint32_t *)malloc((size_t)n * sizeof *ids);
    if (!ids || author_list_build(&authors, sheet, ids) < 0) {
        // A part with the wrong authors would misattribute every note: fail
        // the save instead.
        free(ids);
        author_list_free(&authors);
        b->failed = 1;
        return;
    }
    LIT(b, XML_DECLARATION);
    xmlbuf_append_str(b, "<comments xmlns=\"" XMLNS_MAIN "\">"
                         "<authors>");
    // Authors are read back as they stand (only the note texts have their
    // _xHHHH_ escapes decoded), so a literal one is not protected here.
    for (uint32_t i = 0; i < authors.count; i++) {
        xmlbuf_append_str(b, "<author>");
        xmlbuf_append_escaped_literal(b, authors.authors[i]);
        xmlbuf_append_str(b, "</author>");
    }
    xmlbuf_append_str(b, "</authors><commentList>");
    for (uint32_t i = 0; i < n; i++) {
        const CommentRecord *c = &sheet->comments[i];
        xmlbuf_append_str(b, "<comment ref=\"");
        write_cell_ref(b, c->row, c->column);
        xmlbuf_append_str(b, "\" authorId=\"");
        xmlbuf_append_uint(b, ids[i]);
        if (c->runs) {
            // The runs the text was read in.
            xmlbuf_append_str(b, "\"><text>");
            write_rich_content(b, c->runs, c->text);
            xmlbuf_append_str(b, "</text></comment>");
            continue;
        }
        xmlbuf_append_str(b, "\"><text><r><t xml:space=\"preserve\">");
        if (c->text) xmlbuf_append_escaped(b, c->text);
        xmlbuf_append_str(b, "</t></r></text></comment>");
    }
    xmlbuf_append_str(b, "</commentList></comments>");
    free(ids);
    author_list_free(&authors);
}

// A kept note shape with the id the save gives it in place of its own, in
// the start tag's id and o:spid; every other byte as the file had it.
static void write_kept_shape(XmlBuffer *b, const char *shape, uint64_t id) {
    size_t size = strlen(shape), pos = 0;
    XmlTag tag;
    if (!xmlscan_next(shape, size, &pos, &tag)) return;
    const char *spans[2];
    size_t lengths[2];
    uint32_t n = 0;
    if (xmlscan_attr(shape, &tag, "id", &spans[n], &lengths[n])) n++;
    if (xmlscan_attr(shape, &tag, "o:spid", &spans[n], &lengths[n])) n++;
    if (n == 2 && spans[1] < spans[0]) {
        const char *t = spans[0];
        spans[0] = spans[1];
        spans[1] = t;
        size_t l = lengths[0];
        lengths[0] = lengths[1];
        lengths[1] = l;
    }
    const char *at = shape;
    for (uint32_t k = 0; k < n; k++) {
        xmlbuf_append(b, at, (size_t)(spans[k] - at));
        xmlbuf_append_str(b, "_x0000_s");
        xmlbuf_append_uint(b, id);
        at = spans[k] + lengths[k];
    }
    xmlbuf_append_str(b, at);
}

static int has_shapetype(const char *types, const char *id) {
    size_t size = strlen(types), pos = 0, n = strlen(id);
    XmlTag tag;
    const char *v;
    size_t length;
    while (xmlscan_next(types, size, &pos, &tag))
        if (tag.kind != XML_TAG_END && xmlscan_is(&tag, "shapetype") &&
            xmlscan_attr(types, &tag, "id", &v, &length) && length == n && !memcmp(v, id, n))
            return 1;
    return 0;
}

// The anchor of a new note's box: columns col+1 to col+3 and four rows from
// the row above, where the application puts it.
static void write_note_anchor(XmlBuffer *b, const CommentRecord *c) {
    uint64_t row = (uint64_t)(c->row < 0 ? 0 : c->row);
    uint64_t column = (uint64_t)(c->column < 0 ? 0 : c->column);
    uint64_t top = row ? row - 1 : 0;
    xmlbuf_append_str(b, "<x:Anchor>");
    xmlbuf_append_uint(b, column + 1);
    xmlbuf_append_str(b, ", 15, ");
    xmlbuf_append_uint(b, top);
    xmlbuf_append_str(b, row ? ", 10, " : ", 2, ");
    xmlbuf_append_uint(b, column + 3);
    xmlbuf_append_str(b, ", 15, ");
    xmlbuf_append_uint(b, top + 4);
    xmlbuf_append_str(b, ", 16</x:Anchor>");
}

uint32_t write_vml_drawing(XmlBuffer *b, const SheetModel *sheet, uint32_t first_block) {
    uint64_t first_id = SHAPES_PER_BLOCK * first_block + 1;
    uint64_t count = sheet->comment_count;
    uint64_t last_block = (first_id + (count ? count - 1 : 0)) / SHAPES_PER_BLOCK;
    xmlbuf_append_str(b,
        "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\""
        " xmlns:o=\"urn:schemas-microsoft-com:office:office\""
        " xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
        "<o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" data=\"");
    // The id map names every block the sheet's shapes use.
    for (uint64_t block = first_block; block <= last_block; block++) {
        if (block != first_block) xmlbuf_append(b, ",", 1);
        xmlbuf_append_uint(b, block);
    }
    xmlbuf_append_str(b, "\"/></o:shapelayout>");
    // A loaded drawing's shape types come first: its kept shapes name them.
    const char *types = sheet->vml_shapetypes;
    if (types) xmlbuf_append_str(b, types);
    if (!types || !has_shapetype(types, "_x0000_t202"))
        xmlbuf_append_str(b,
            "<v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\""
            " path=\"m,l,21600r21600,l21600,xe\"><v:stroke joinstyle=\"miter\"/>"
            "<v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/></v:shapetype>");
    for (uint32_t i = 0; i < sheet->comment_count; i++) {
        const CommentRecord *c = &sheet->comments[i];
        if (c->vml_shape && c->vml_row == c->row && c->vml_column == c->column) {
            write_kept_shape(b, c->vml_shape, first_id + i);
            continue;
        }
        xmlbuf_append_str(b, "<v:shape id=\"_x0000_s");
        xmlbuf_append_uint(b, first_id + i);
        xmlbuf_append_str(b,
            "\" type=\"#_x0000_t202\" style='position:absolute;margin-left:59.25pt;"
            "margin-top:1.5pt;width:108pt;height:59.25pt;z-index:1;visibility:hidden'"
            " fillcolor=\"#ffffe1\" o:insetmode=\"auto\"><v:fill color2=\"#ffffe1\"/>"
            "<v:shadow color=\"black\" obscured=\"t\"/><v:path o:connecttype=\"none\"/>"
            "<v:textbox style='mso-direction-alt:auto'><div style='text-align:left'/></v:textbox>"
            "<x:ClientData ObjectType=\"Note\"><x:MoveWithCells/><x:SizeWithCells/>");
        write_note_anchor(b, c);
        xmlbuf_append_str(b, "<x:AutoFill>False</x:AutoFill><x:Row>");
        xmlbuf_append_uint(b, (uint64_t)(c->row < 0 ? 0 : c->row));
        xmlbuf_append_str(b, "</x:Row><x:Column>");
        xmlbuf_append_uint(b, (uint64_t)(c->column < 0 ? 0 : c->column));
        xmlbuf_append_str(b, "</x:Column></x:ClientData></v:shape>");
    }
    xmlbuf_append_str(b, "</xml>");
    return last_block >= UINT32_MAX ? UINT32_MAX : (uint32_t)last_block + 1;
}
