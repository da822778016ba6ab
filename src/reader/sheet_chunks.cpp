// Parallel parse of one large sheetData: the scanner that finds row
// boundaries, the chunk workers and the join.
#include <stdlib.h>
#include <string.h>
#include <atomic>
#include "worksheet_reader_internal.h"
#include "sheet_scan.h"
#include "../support/thread_pool.h"

namespace wsread {

// One sheet's data is parsed on one thread by expat, which is most of a big
// load. A large sheetData is therefore cut at row boundaries into chunks,
// each parsed by its own parser inside a wrapper element into a scratch
// sheet, and the chunks are joined in document order. The rest of the part
// goes through the one state machine as always, with the sheetData content
// left out. The join must give exactly what the sequential parse gives, so
// anything that makes a chunk depend on what came before (a DTD, comments
// or CDATA, a chunk whose first row has no r, a chunk that is not well
// formed on its own) sends the whole content back through the sequential
// parse instead.

constexpr size_t CHUNK_BYTES_MIN = 1u << 20;    // at least this much per chunk
constexpr uint32_t CHUNKS_PER_THREAD = 2;       // spare chunks even out slow threads
constexpr uint32_t MAX_CHUNK_THREADS = 32;
constexpr uint32_t MAX_CHUNKS = MAX_CHUNK_THREADS * CHUNKS_PER_THREAD;
// The fewest bytes a cell with a reference and a value takes in most files
// (<c r="A1"><v>1</v></c> is 22): room made for a chunk's cells at once.
constexpr size_t CHUNK_BYTES_PER_CELL = 20;

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where a tag at p (just after its '<') has its name end.
const char *tag_name_end(const char *p, const char *end) {
    while (p < end && !is_xml_space(*p) && *p != '>' && *p != '/') p++;
    return p;
}

bool local_name_is(const char *name, const char *name_end, const char *local) {
    const char *l = name;
    for (const char *q = name; q < name_end; q++)
        if (*q == ':') l = q + 1;
    size_t n = strlen(local);
    return (size_t)(name_end - l) == n && memcmp(l, local, n) == 0;
}

// Past the '>' of the start tag whose name ends at p; quoted attribute
// values may hold '>'. Null when the tag does not end.
const char *start_tag_end(const char *p, const char *end) {
    char quote = 0;
    for (; p < end; p++) {
        if (quote) {
            if (*p == quote) quote = 0;
        } else if (*p == '"' || *p == '\'') {
            quote = *p;
        } else if (*p == '>') {
            return p + 1;
        }
    }
    return nullptr;
}

const char *find_bytes(const char *p, const char *end, const char *needle, size_t n) {
    if (p >= end) return nullptr;
    return (const char *)memmem(p, (size_t)(end - p), needle, n);
}

// Whether the start tag whose name ends at p has an attribute named
// exactly r.
bool tag_has_r(const char *p, const char *end) {
    while (p < end) {
        while (p < end && is_xml_space(*p)) p++;
        if (p >= end || *p == '>' || *p == '/') return false;
        const char *name = p;
        while (p < end && *p != '=' && !is_xml_space(*p) && *p != '>') p++;
        bool is_r = p - name == 1 && *name == 'r';
        while (p < end && *p != '"' && *p != '\'' && *p != '>') p++;
        if (p >= end || *p == '>') return false;
        if (is_r) return true;
        const char *close = (const char *)memchr(p + 1, *p, (size_t)(end - p - 1));
        if (!close) return false;
        p = close + 1;
    }
    return false;
}

// The first start tag at or after p whose local name is "row" and which
// says where it is: a row without r takes its place from the row before.
const char *find_row_start(const char *p, const char *end) {
    while (p < end) {
        const char *lt = (const char *)memchr(p, '<', (size_t)(end - p));
        if (!lt) return nullptr;
        const char *name = lt + 1;
        if (name < end && *name != '/' && *name != '?' && *name != '!') {
            const char *name_end = tag_name_end(name, end);
            if (name_end < end && local_name_is(name, name_end, "row") &&
                tag_has_r(name_end, end))
                return lt;
        }
        p = lt + 1;
    }
    return nullptr;
}

// Finds the one sheetData of the part and checks that nothing around it
// can change how its content reads: no declarations before it, no second
// sheetData after it.
bool find_sheet_data(const char *data, size_t size, SheetDataSpan *span) {
    const char *end = data + size;
    const char *p = data;
    const char *open = nullptr, *name = nullptr, *name_end = nullptr;
    while (p < end) {
        const char *lt = (const char *)memchr(p, '<', (size_t)(end - p));
        if (!lt || lt + 1 >= end) return false;
        char c = lt[1];
        // A DTD may declare entities the content uses; comments and
        // processing instructions could hide a tag. Only the XML
        // declaration at the very start is taken.
        if (c == '!') return false;
        if (c == '?' && lt != data && !(lt == data + 3 && memcmp(data, "\xEF\xBB\xBF", 3) == 0))
            return false;
        if (c != '?' && c != '/') {
            const char *ne = tag_name_end(lt + 1, end);
            if (ne < end && local_name_is(lt + 1, ne, "sheetData")) {
                open = lt;
                name = lt + 1;
                name_end = ne;
                break;
            }
        }
        p = lt + 1;
    }
    if (!open) return false;
    const char *open_end = start_tag_end(name_end, end);
    if (!open_end || open_end[-2] == '/') return false;  // <sheetData/> holds nothing
    // The end tag is the last "</name" of the part; whatever follows it must
    // not hold another sheetData.
    size_t qlen = (size_t)(name_end - name);
    const char *close = nullptr;
    for (const char *q = end; q > open_end;) {
        const char *lt = (const char *)memrchr(open_end, '<', (size_t)(q - open_end));
        if (!lt) break;
        if (lt + 2 + qlen <= end && lt[1] == '/' && memcmp(lt + 2, name, qlen) == 0 &&
            (lt + 2 + qlen == end || is_xml_space(lt[2 + qlen]) || lt[2 + qlen] == '>')) {
            close = lt;
            break;
        }
        q = lt;
    }
    if (!close) return false;
    if (find_bytes(close + 2 + qlen, end, "sheetData", 9)) return false;
    span->open_end = open_end;
    span->content_end = close;
    return true;
}

struct SheetChunk {
    const char *data;
    size_t size;
    SheetModel *scratch;   // until reader takes it
    SheetReader *reader;   // its scratch sheet holds the chunk's cells and rows
    WorkbookModel *model;
    std::atomic<int> *abandon;
    bool first;
    int ok;
    // Where the join puts the chunk's cells, and what it finds there.
    CellRecord *dest;
    uint64_t first_key;
    uint64_t last_key;
    uint32_t extra_offset;  // where the chunk's cell extras start in the sheet's
    uint32_t max_row;
    uint16_t max_column;
    bool has_cells;
    bool ascending;
    bool place_failed;
};

// A chunk that closed its sheet data may have read worksheet-level
// settings into the scratch sheet before it failed: free it as a sheet.
void scratch_free(SheetModel *scratch, bool release_cells) {
    if (!scratch) return;
    if (!release_cells) scratch->cell_count = 0;  // moved into the real sheet
    sheet_free(scratch);
}

void chunk_free(SheetChunk *c, bool release_cells) {
    scratch_free(c->scratch, true);
    c->scratch = nullptr;
    if (!c->reader) return;
    scratch_free(c->reader->sheet, release_cells);
    reader_free(c->reader);
    c->reader = nullptr;
}

// expat copies what XML_Parse is given into a buffer of its own before it
// parses it: given a whole part at once, it holds a second copy the size
// of the part. Fed in pieces, its buffer stays one piece large and warm in
// the cache. Where the pieces are cut changes nothing of what it reports.
constexpr size_t PARSE_PIECE = 256u << 10;

XML_Status parse_in_pieces(XML_Parser parser, const char *data, size_t size, bool final) {
    for (;;) {
        size_t n = size < PARSE_PIECE ? size : PARSE_PIECE;
        bool last = n == size;
        XML_Status status = XML_Parse(parser, data, (int)n, final && last);
        if (status != XML_STATUS_OK || last) return status;
        data += n;
        size -= n;
    }
}

// A chunk's scratch sheet, with room made at once for the cells its bytes
// are likely to hold, so that they are not moved as they grow.
SheetModel *scratch_new(size_t bytes) {
    SheetModel *s = (SheetModel *)calloc(1, sizeof(SheetModel));
    size_t guess = bytes / CHUNK_BYTES_PER_CELL + 64;
    if (guess > UINT32_MAX / 2) guess = UINT32_MAX / 2;
    if (s && sheet_reserve_cells(s, (uint32_t)guess) < 0) {
        free(s);
        return nullptr;
    }
    return s;
}

// Parses one chunk as the content of a wrapper element, starting where a
// sequential parse stands between two rows.
void chunk_parse_once(SheetChunk *c) {
    c->ok = 0;
    if (c->abandon->load(std::memory_order_relaxed)) return;
    // Comments and CDATA are left to the sequential parse.
    if (!c->scratch || find_bytes(c->data, c->data + c->size, "<!", 2)) return;
    SheetReader *r = reader_new(c->scratch, c->model, nullptr);
    if (!r) return;
    c->scratch = nullptr;
    c->reader = r;
    r->context = CTX_SHEET_DATA;
    r->chunk_mode = 1;
    r->chunk_needs_r = !c->first;
    r->chunk_abandon = c->abandon;
    // The scanner takes what it can; expat reads the rest.
    const char *rest = c->data, *end = c->data + c->size;
    if (sheet_scan_enabled() && sheet_scan(r, rest, end, true, &rest) == SCAN_END) {
        c->ok = !r->failed && r->context == CTX_SHEET_DATA && r->skip_depth == 0;
        return;
    }
    if (r->failed) return;
    XML_Parser parser = reader_parser(r);
    if (!parser) return;
    r->chunk_parser = parser;
    bool parsed = XML_Parse(parser, "<w>", 3, 0) == XML_STATUS_OK &&
                  parse_in_pieces(parser, rest, (size_t)(end - rest), false) == XML_STATUS_OK &&
                  XML_Parse(parser, "</w>", 4, 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    c->ok = parsed && !r->failed && r->context == CTX_SHEET_DATA && r->skip_depth == 0;
}

// A pool task: chunk k of the array at ctx.
void chunk_parse(void *ctx, uint32_t k) {
    SheetChunk *c = &((SheetChunk *)ctx)[k];
    chunk_parse_once(c);
    if (!c->ok) c->abandon->store(1);
}

// Cuts [begin, end) before row start tags into at most max_chunks pieces.
uint32_t split_chunks(const char *begin, const char *end, uint32_t max_chunks,
                      SheetChunk *chunks) {
    size_t total = (size_t)(end - begin);
    uint32_t n = 0;
    const char *start = begin;
    for (uint32_t k = 1; k < max_chunks; k++) {
        const char *target = begin + total / max_chunks * k;
        if (target <= start) continue;
        const char *cut = find_row_start(target, end);
        if (!cut) break;
        chunks[n].data = start;
        chunks[n].size = (size_t)(cut - start);
        n++;
        start = cut;
    }
    chunks[n].data = start;
    chunks[n].size = (size_t)(end - start);
    return n + 1;
}

// Block id -> the master a waiting follower takes: the latest definition
// in the chunks before the follower's. Points into the chunks' own tables,
// which stay put until the join is over.
typedef HashTable<const SharedFormula *> MasterIndex;

const SharedFormula *master_find(const MasterIndex *x, int64_t si) {
    const SharedFormula *const *m =
        x->find(shared_hash(si), [&](const SharedFormula *f) { return f->si == si; });
    return m ? *m : nullptr;
}

int master_put(MasterIndex *x, const SharedFormula *m) {
    bool added;
    const SharedFormula **slot = x->find_or_insert(
        shared_hash(m->si), [&](const SharedFormula *f) { return f->si == m->si; }, m, &added);
    if (!slot) return -1;
    *slot = m;  // a later master of the same block replaces it
    return 0;
}

// Moves a chunk's cells to their place in the sheet, giving waiting
// followers their formulas and leaving out those that hold nothing without
// one. Runs on worker threads: it touches only its own chunk and its own
// stretch of the sheet's cells.
void chunk_place(void *ctx, uint32_t k) {
    SheetChunk *c = &((SheetChunk *)ctx)[k];
    SheetReader *cr = c->reader;
    SheetModel *scratch = cr->sheet;
    CellRecord *dst = c->dest;
    uint32_t f = 0;
    for (uint32_t i = 0; i < scratch->cell_count; i++) {
        CellRecord *cell = &scratch->cells[i];
        if (f < cr->follower_count && cr->followers[f].cell == i) {
            const PendingFollower *p = &cr->followers[f++];
            if (p->master) {
                cell->formula = shared_follower_formula(p->master, cell->row, cell->column);
                if (!cell->formula) c->place_failed = true;
            } else if (p->droppable) {
                cell_release(cell);
                continue;
            }
        }
        if (cell->extra) cell->extra += c->extra_offset;
        uint64_t key = cell_key(cell);
        if (!c->has_cells) c->first_key = key;
        else if (key <= c->last_key) c->ascending = false;
        c->last_key = key;
        c->has_cells = true;
        if (cell->row > c->max_row) c->max_row = cell->row;
        if (cell->column > c->max_column) c->max_column = cell->column;
        *dst++ = *cell;
    }
    scratch->cell_count = 0;  // every cell was moved or released
}

// Joins the parsed chunks into the sheet in document order: the masters
// each waiting follower takes are found in order, the cells are moved in
// parallel, and the row settings are applied in order.
void chunks_join(SheetReader *main, SheetChunk *chunks, uint32_t n, uint32_t threads) {
    SheetModel *sheet = main->sheet;
    MasterIndex masters = {};
    uint64_t total = sheet->cell_count;
    bool failed = false;
    for (uint32_t k = 0; k < n; k++) {
        SheetReader *cr = chunks[k].reader;
        uint32_t kept = cr->sheet->cell_count;
        for (uint32_t f = 0; f < cr->follower_count; f++) {
            PendingFollower *p = &cr->followers[f];
            p->master = master_find(&masters, p->si);
            if (!p->master && p->droppable) kept--;
        }
        for (uint32_t i = 0; i < cr->shared_count && !failed; i++)
            if (master_put(&masters, &cr->shared[i]) < 0) failed = true;
        chunks[k].dest = sheet->cells + 0;  // set below, once the array is final
        chunks[k].first_key = total;        // the chunk's offset until then
        chunks[k].ascending = true;
        total += kept;
    }
    if (!failed && total > UINT32_MAX) failed = true;
    if (!failed && total > sheet->cell_capacity) {
        void *p = realloc(sheet->cells, (size_t)total * sizeof(CellRecord));
        if (p) {
            memory_fill_hint(p, (size_t)total * sizeof(CellRecord));
            sheet->cells = (CellRecord *)p;
            sheet->cell_capacity = (uint32_t)total;
        } else {
            failed = true;
        }
    }
    // The chunks' cell extras go to the sheet's table in chunk order; the
    // cells are renumbered as they are placed.
    uint64_t extras = sheet->extras.count;
    for (uint32_t k = 0; k < n; k++) extras += chunks[k].reader->sheet->extras.count;
    if (!failed && extras > UINT32_MAX - 1) failed = true;
    if (!failed && extras > sheet->extras.count) {
        CellExtraTable *t = &sheet->extras;
        void *p = extras > t->capacity ? realloc(t->items, (size_t)extras * sizeof(CellExtra))
                                       : t->items;
        if (p) {
            t->items = (CellExtra *)p;
            if (extras > t->capacity) t->capacity = (uint32_t)extras;
            for (uint32_t k = 0; k < n; k++) {
                CellExtraTable *from = &chunks[k].reader->sheet->extras;
                chunks[k].extra_offset = t->count;
                if (from->count) memcpy(t->items + t->count, from->items,
                                        (size_t)from->count * sizeof(CellExtra));
                t->count += from->count;
                from->count = 0;  // the runs they own went with them
            }
        } else {
            failed = true;
        }
    }
    if (failed) {
        // Out of memory: the cells go with their chunks and the read fails.
        hash_table_free(&masters);
        main->failed = 1;
        return;
    }
    for (uint32_t k = 0; k < n; k++) {
        chunks[k].dest = sheet->cells + chunks[k].first_key;
        chunks[k].first_key = 0;
    }
    pool_parallel_for(n, chunk_place, chunks, threads);
    hash_table_free(&masters);
    sheet->cell_count = (uint32_t)total;

    for (uint32_t k = 0; k < n; k++) {
        SheetChunk *c = &chunks[k];
        if (c->place_failed) main->failed = 1;
        for (int kind = 0; kind < PAST_GRID_KINDS; kind++)
            main->past.count[kind] += c->reader->past.count[kind];
        if (c->has_cells) {
            sheet_cover_cell(sheet, c->max_row, c->max_column);
            if (!c->ascending || (main->have_last_key && c->first_key <= main->last_key))
                main->out_of_order = 1;
            main->last_key = c->last_key;
            main->have_last_key = 1;
        }
        SheetModel *scratch = c->reader->sheet;
        for (uint32_t i = 0; i < scratch->row_count; i++) {
            const RowRecord *row = &scratch->rows[i];
            if (sheet_put_row(sheet, row) < 0)
                main->failed = 1;
        }
    }
    // What follows the sheetData continues from the last chunk. The masters
    // are not needed there: nothing after this sheetData holds cells.
    SheetReader *last = chunks[n - 1].reader;
    main->previous_row = last->previous_row;
    main->current_row = last->current_row;
    main->current_column = last->current_column;
    main->next_column = last->next_column;
}

// Parses the sheetData content in chunks on several threads and joins them
// into the sheet. False, with the sheet untouched, when the content has to
// be read sequentially after all.
bool parse_sheet_data_chunked(SheetReader *main, const char *begin, const char *end) {
    // The pool runs the chunks on idle workers beside this thread, so sheets
    // read at the same time share the cores rather than each taking them all.
    uint32_t threads = pool_cores();
    if (threads > MAX_CHUNK_THREADS) threads = MAX_CHUNK_THREADS;
    size_t by_size = (size_t)(end - begin) / CHUNK_BYTES_MIN;
    uint32_t want = threads * CHUNKS_PER_THREAD;
    if (by_size < want) want = (uint32_t)by_size;
    if (threads < 2 || want < 2) return false;
    SheetChunk *chunks = (SheetChunk *)calloc(MAX_CHUNKS, sizeof(SheetChunk));
    if (!chunks) return false;
    uint32_t n = split_chunks(begin, end, want, chunks);
    if (n < 2) {
        free(chunks);
        return false;
    }
    std::atomic<int> abandon(0);
    for (uint32_t k = 0; k < n; k++) {
        chunks[k].scratch = scratch_new(chunks[k].size);
        chunks[k].model = main->model;
        chunks[k].abandon = &abandon;
        chunks[k].first = k == 0;
    }
    pool_parallel_for(n, chunk_parse, chunks, threads);
    bool ok = abandon.load() == 0;
    if (ok) chunks_join(main, chunks, n, threads);
    // Chunks not joined still own their cells.
    for (uint32_t k = 0; k < n; k++) chunk_free(&chunks[k], true);
    free(chunks);
    return ok;
}


}  // namespace wsread
