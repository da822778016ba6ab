// The comments part: authors and the text of each cell's comment, with the
// runs it is written in.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include "reader.h"
#include "rich_text_reader.h"
#include "../model/rich_text.h"
#include "../support/mem.h"
#include "../support/xmlscan.h"

enum CommentsContext : uint32_t {
    CM_NONE,
    CM_AUTHORS,
    CM_AUTHOR,
    CM_LIST,
    CM_COMMENT,
    CM_TEXT,  // inside text: every element goes to the run collector
};

struct CommentsState {
    SheetModel *sheet;
    uint32_t context;
    char **authors;
    uint32_t author_count;
    uint32_t author_capacity;
    TextBuf text;
    TextBuf cell;
    int32_t author_id;
    TextBuf comment;
    RichText *runs;        // of the comment being read, or null
    RunCollector collector;
    CommentRecord *read;   // in document order, attached after the parse
    uint32_t read_count;
    uint32_t read_capacity;
    PastGrid *past;        // or null
    int failed;            // memory ran out
};

// Row and column of an A1 reference; 0 when it is no cell of the grid.
static int comment_cell(CommentsState *s, const char *ref, int32_t *row, int32_t *column) {
    RefPart part;
    int rc = cellref_parse_part(ref, strlen(ref), 0, &part);
    if (rc == CELLREF_PAST_LIMIT && s->past) s->past->count[PAST_COMMENTS]++;
    if (rc != CELLREF_OK || !part.has_row || !part.has_column) return 0;
    *row = (int32_t)part.row;
    *column = (int32_t)part.column;
    return 1;
}

static void store_comment(CommentsState *s) {
    int32_t row, column;
    if (!s->cell.length || !comment_cell(s, s->cell.data, &row, &column)) return;
    // An author id the list does not have is no author: the empty one, as
    // a comment made without an author has and a save writes.
    const char *author = s->author_id >= 0 && (uint32_t)s->author_id < s->author_count
                             ? s->authors[s->author_id]
                             : "";
    char *a = text_copy(author);
    char *t = text_copy_n(s->comment.length ? s->comment.data : "", s->comment.length);
    if (!a || !t ||
        array_reserve_one(&s->read, s->read_count, &s->read_capacity, 8) != 0) {
        free(a);
        free(t);
        s->failed = 1;
        return;
    }
    s->read[s->read_count++] = {row, column, a, t, s->runs};
    s->runs = nullptr;
}

static void release_read(CommentRecord *c) {
    free(c->author);
    free(c->text);
    rich_text_free(c->runs);
    c->author = c->text = nullptr;
    c->runs = nullptr;
}

struct CommentKey {
    int32_t row, column;
    uint32_t order;
};

static int compare_comment_keys(const void *pa, const void *pb) {
    const CommentKey *a = (const CommentKey *)pa, *b = (const CommentKey *)pb;
    if (a->row != b->row) return a->row < b->row ? -1 : 1;
    if (a->column != b->column) return a->column < b->column ? -1 : 1;
    return a->order < b->order ? -1 : a->order > b->order;
}

// A cell commented twice keeps its first place and the later comment, as
// setting it again would; merged by sorting so that many comments load in
// n log n rather than one search of the sheet's list per comment.
static int attach_comments(CommentsState *s) {
    SheetModel *sheet = s->sheet;
    uint32_t n = s->read_count;
    CommentKey *keys = n && !sheet->comment_count
                           ? (CommentKey *)malloc((size_t)n * sizeof *keys)
                           : nullptr;
    if (!keys) {
        int rc = 0;
        for (uint32_t i = 0; i < n; i++) {
            CommentRecord *c = &s->read[i];
            if (rc == 0 && sheet_set_comment(sheet, c->row, c->column, c->author, c->text) != 0)
                rc = -1;
            CommentRecord *set = rc == 0 && c->runs ? sheet_find_comment(sheet, c->row, c->column)
                                                    : nullptr;
            if (set) {
                set->runs = c->runs;  // the sheet takes the runs
                c->runs = nullptr;
            }
            release_read(c);
        }
        free(s->read);
        s->read = nullptr;
        return rc;
    }
    for (uint32_t i = 0; i < n; i++) keys[i] = {s->read[i].row, s->read[i].column, i};
    qsort(keys, n, sizeof *keys, compare_comment_keys);
    for (uint32_t g = 0; g < n;) {
        uint32_t e = g + 1;
        while (e < n && keys[e].row == keys[g].row && keys[e].column == keys[g].column) e++;
        if (e - g > 1) {
            CommentRecord *first = &s->read[keys[g].order];
            CommentRecord *last = &s->read[keys[e - 1].order];
            CommentRecord later = *last;
            *last = CommentRecord{};
            release_read(first);
            first->author = later.author;
            first->text = later.text;
            first->runs = later.runs;
            for (uint32_t k = g + 1; k < e; k++) release_read(&s->read[keys[k].order]);
        }
        g = e;
    }
    free(keys);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; i++)
        if (s->read[i].text) s->read[kept++] = s->read[i];
    free(sheet->comments);
    sheet->comments = s->read;  // the sheet takes the array
    sheet->comment_count = kept;
    sheet->comment_capacity = s->read_capacity;
    s->read = nullptr;
    return 0;
}

static void comments_start(void *user, const char *name, const char **attrs) {
    CommentsState *s = (CommentsState *)user;
    if (s->context == CM_TEXT) {
        runs_start(&s->collector, name, attrs);
        return;
    }
    const char *local = xml_local_name(name);
    textbuf_clear(&s->text);
    switch (s->context) {
    case CM_NONE:
        if (strcmp(local, "authors") == 0) s->context = CM_AUTHORS;
        else if (strcmp(local, "commentList") == 0) s->context = CM_LIST;
        break;
    case CM_AUTHORS:
        if (strcmp(local, "author") == 0) s->context = CM_AUTHOR;
        break;
    case CM_LIST:
        if (strcmp(local, "comment") == 0) {
            textbuf_clear(&s->cell);
            const char *ref = xml_attr(attrs, "ref");
            if (ref && textbuf_append(&s->cell, ref, strlen(ref)) != 0) s->failed = 1;
            const char *id = xml_attr(attrs, "authorId");
            s->author_id = id ? xml_clamp_i32(strtol(id, nullptr, 10)) : -1;
            textbuf_clear(&s->comment);
            rich_text_free(s->runs);  // of a comment on no cell before it
            s->runs = nullptr;
            s->context = CM_COMMENT;
        }
        break;
    case CM_COMMENT:
        if (strcmp(local, "text") == 0) {
            runs_begin(&s->collector);
            s->context = CM_TEXT;
        }
        break;
    default:
        break;
    }
}

static void comments_end(void *user, const char *name) {
    CommentsState *s = (CommentsState *)user;
    if (s->context == CM_TEXT && s->collector.depth) {
        runs_end(&s->collector, name);
        return;
    }
    const char *local = xml_local_name(name);
    switch (s->context) {
    case CM_AUTHORS:
        if (strcmp(local, "authors") == 0) s->context = CM_NONE;
        break;
    case CM_AUTHOR:
        if (strcmp(local, "author") == 0) {
            char *author = text_copy_n(s->text.length ? s->text.data : "", s->text.length);
            if (!author ||
                array_reserve_one(&s->authors, s->author_count, &s->author_capacity, 8) != 0) {
                free(author);
                s->failed = 1;
            } else {
                s->authors[s->author_count++] = author;
            }
            textbuf_clear(&s->text);
            s->context = CM_AUTHORS;
        }
        break;
    case CM_LIST:
        if (strcmp(local, "commentList") == 0) s->context = CM_NONE;
        break;
    case CM_COMMENT:
        if (strcmp(local, "comment") == 0) {
            store_comment(s);
            textbuf_clear(&s->comment);
            s->context = CM_LIST;
        }
        break;
    case CM_TEXT: {  // the end of the text
        const char *text;
        size_t n;
        rich_text_free(s->runs);
        s->runs = nullptr;
        if (runs_finish(&s->collector, &text, &n, &s->runs) < 0 ||
            textbuf_append(&s->comment, text, n) != 0)
            s->failed = 1;
        s->context = CM_COMMENT;
        break;
    }
    default:
        break;
    }
}

static void comments_chars(void *user, const char *data, int len) {
    CommentsState *s = (CommentsState *)user;
    if (s->context == CM_TEXT) {
        runs_chars(&s->collector, data, len);
        return;
    }
    if (s->context != CM_AUTHOR) return;
    if (textbuf_append(&s->text, data, (size_t)len) != 0) s->failed = 1;
}

int parse_comments(const char *data, size_t size, SheetModel *sheet, PastGrid *past,
                   XmlFailure *failure) {
    CommentsState s = {};
    s.sheet = sheet;
    s.past = past;
    s.author_id = -1;
    int rc = xml_parse(data, size, &s, comments_start, comments_end, comments_chars, failure);
    // A damaged part adds none of its comments: the driver drops it whole.
    if (rc == 0 && !s.failed && attach_comments(&s) != 0) s.failed = 1;
    for (uint32_t i = 0; i < s.read_count && s.read; i++) release_read(&s.read[i]);
    free(s.read);
    rich_text_free(s.runs);
    runs_free(&s.collector);
    for (uint32_t i = 0; i < s.author_count; i++) free(s.authors[i]);
    free(s.authors);
    textbuf_free(&s.text);
    textbuf_free(&s.cell);
    textbuf_free(&s.comment);
    return xml_finish(rc, s.failed, failure);
}

// ---------------------------------------------------------------- notes VML

// The text between the start tag at tag and the next tag: an x:Row's value.
static int vml_number(const char *data, size_t size, const XmlTag *tag, int32_t *out) {
    size_t p = tag->end;
    while (p < size && (data[p] == ' ' || data[p] == '\t' || data[p] == '\r' || data[p] == '\n'))
        p++;
    if (p >= size || data[p] < '0' || data[p] > '9') return 0;
    long long v = 0;
    while (p < size && data[p] >= '0' && data[p] <= '9' && v <= INT32_MAX) v = v * 10 + (data[p++] - '0');
    if (v > INT32_MAX) return 0;
    *out = (int32_t)v;
    return 1;
}

// One note shape, [begin, end) of the part: attached to the comment at its
// x:Row and x:Column. A shape that names another part (a picture fill, by
// relationship) is left to be made anew: the drawing's own relationships
// are not kept.
static int attach_note_shape(SheetModel *sheet, const char *data, size_t size, size_t begin,
                             size_t end) {
    size_t pos = begin;
    XmlTag tag;
    int note = 0, have_row = 0, have_column = 0;
    int32_t row = 0, column = 0;
    while (pos < end && xmlscan_next(data, end, &pos, &tag)) {
        if (tag.kind == XML_TAG_END) continue;
        const char *v;
        size_t n;
        if (xmlscan_is(&tag, "ClientData")) {
            note = xmlscan_attr(data, &tag, "ObjectType", &v, &n) && n == 4 &&
                   memcmp(v, "Note", 4) == 0;
        } else if (tag.kind == XML_TAG_START && xmlscan_is(&tag, "Row")) {
            have_row = vml_number(data, size, &tag, &row);
        } else if (tag.kind == XML_TAG_START && xmlscan_is(&tag, "Column")) {
            have_column = vml_number(data, size, &tag, &column);
        } else if (xmlscan_attr(data, &tag, "o:relid", &v, &n) ||
                   xmlscan_attr(data, &tag, "r:id", &v, &n)) {
            return 0;
        }
    }
    if (!note || !have_row || !have_column) return 0;
    CommentRecord *c = sheet_find_comment(sheet, row, column);
    if (!c || c->vml_shape) return 0;
    if (!(c->vml_shape = text_copy_n(data + begin, end - begin))) return -1;
    c->vml_row = row;
    c->vml_column = column;
    return 0;
}

int parse_comment_vml(const char *data, size_t size, SheetModel *sheet, XmlFailure *failure) {
    // What expat refuses is not kept: the notes are then drawn anew.
    if (xml_parse(data, size, nullptr, nullptr, nullptr, nullptr, failure) != 0) {
        if (failure->out_of_memory) return -1;
        *failure = {};
        return 0;
    }
    TextBuf types = {};
    size_t pos = 0, item = 0;
    int depth = 0, rc = 0;
    XmlTag tag;
    while (rc == 0 && xmlscan_next(data, size, &pos, &tag)) {
        if (tag.kind == XML_TAG_START && depth++ == 1) item = tag.begin;
        if (tag.kind == XML_TAG_EMPTY && depth == 1 && xmlscan_is(&tag, "shapetype"))
            rc = textbuf_append(&types, data + tag.begin, tag.end - tag.begin);
        if (tag.kind != XML_TAG_END || --depth != 1) continue;
        if (xmlscan_is(&tag, "shapetype"))
            rc = textbuf_append(&types, data + item, tag.end - item);
        else if (xmlscan_is(&tag, "shape"))
            rc = attach_note_shape(sheet, data, size, item, tag.end);
    }
    if (rc == 0 && types.length && !sheet->vml_shapetypes) {
        sheet->vml_shapetypes = text_copy_n(types.data, types.length);
        if (!sheet->vml_shapetypes) rc = -1;
    }
    textbuf_free(&types);
    if (rc != 0) *failure = {1, 0, 0, nullptr};
    return rc;
}
