// The sheet-data scanner: a tokenizer for the part of XML that rows are
// written in, feeding the same element handlers expat feeds.
//
// The content is read one top-level item at a time (a row, a comment, a
// processing instruction, whitespace). An item is tokenized whole into a
// list of events (start tags with their attributes decoded, end tags,
// texts) and checked for well-formedness on the way; only when all of it
// passes are its events handed to on_start / on_end / on_text, in order.
// The records are thus those of the expat path by construction, as long as
// the events are those expat would report, and the scanner stops in front
// of any item where that is in doubt: a name or a character it does not
// take, an entity other than the five predefined ones, a carriage return
// in CDATA, anything malformed. Expat then reads the rest, so that what it
// reports, results and errors alike, is its own.
//
// Two shortcuts keep the events exact with less work than a general
// parser: the part is UTF-8 (the parser is made for UTF-8 whatever the
// declaration says), and no DTD can precede the sheet data (find_sheet_data
// refuses one), so attributes have no defaults and entities no
// definitions.
#include "sheet_scan.h"
#include <stdlib.h>
#include <string.h>
#include <atomic>
#include "worksheet_reader_internal.h"
#include "../support/mem.h"
#include "../support/xmlscan.h"
#include "../support/textbuf.h"

static std::atomic<bool> scan_on(true);
static std::atomic<uint64_t> scan_taken(0);

bool sheet_scan_enabled() { return scan_on.load(std::memory_order_relaxed); }
void sheet_scan_set_enabled(bool on) { scan_on.store(on, std::memory_order_relaxed); }
uint64_t sheet_scan_taken() { return scan_taken.load(std::memory_order_relaxed); }

namespace wsread {
namespace {

constexpr uint32_t MAX_DEPTH = 64;     // deeper items go to expat
constexpr uint32_t MAX_ATTRS = 64;     // per start tag
constexpr size_t MAX_ITEM = 1u << 28;  // bytes of one item the scanner takes

enum EventKind : uint8_t { EV_START, EV_END, EV_TEXT };

struct ScanEvent {
    uint8_t kind;
    uint32_t first;   // START, END: index of the name in strs; TEXT: offset in the arena
    uint32_t count;   // START: attributes; TEXT: bytes
    uint32_t local;   // START, END: where the name's local part starts in it
    const char *text; // TEXT in the input; null when in the arena
};

// The names rows are written with, taken without a copy. A strs entry with
// KNOWN_BIT set is an index in this table.
const char *const KNOWN[] = {"row", "c", "v", "f", "is", "t", "r", "s", "spans", "ht",
                             "customHeight", "x14ac:dyDescent", "si", "ref"};
constexpr uint32_t KNOWN_BIT = 0x80000000u;

enum ItemStatus { ITEM_OK, ITEM_EXPAT, ITEM_SHORT, ITEM_NO_MEMORY };

// Buffers reused from item to item. Strings of an item (names and
// attribute values, NUL-terminated, and decoded texts) live in the arena,
// which may move as it grows; events refer to them by offset.
struct Scanner {
    ScanEvent *events;
    uint32_t event_count, event_capacity;
    uint32_t *strs;   // arena offsets of names and values
    uint32_t str_count, str_capacity;
    char *arena;
    size_t arena_length, arena_capacity;
    const char **attrs;  // the pointer array a start handler takes
    uint32_t open[MAX_DEPTH];  // strs index of each open element's name
    uint32_t open_length[MAX_DEPTH];
    uint32_t open_local[MAX_DEPTH];
};

void scanner_free(Scanner *s) {
    free(s->events);
    free(s->strs);
    free(s->arena);
    free(s->attrs);
}

// Room for n more arena bytes; the arena may move.
bool arena_reserve(Scanner *s, size_t n) {
    if (s->arena_length + n <= s->arena_capacity) return true;
    size_t cap = s->arena_capacity ? s->arena_capacity : 4096;
    while (cap < s->arena_length + n) {
        if (cap > MAX_ITEM * 4) return false;
        cap *= 2;
    }
    char *p = (char *)realloc(s->arena, cap);
    if (!p) return false;
    s->arena = p;
    s->arena_capacity = cap;
    return true;
}

inline ScanEvent *event_add(Scanner *s, uint8_t kind) {
    if (s->event_count == s->event_capacity &&
        array_reserve_one(&s->events, s->event_count, &s->event_capacity, 256) < 0)
        return nullptr;
    ScanEvent *e = &s->events[s->event_count++];
    e->kind = kind;
    e->first = e->count = e->local = 0;
    e->text = nullptr;
    return e;
}

// Adds a strs entry: its index.
inline bool str_add(Scanner *s, uint32_t entry, uint32_t *index) {
    if (s->str_count == s->str_capacity &&
        array_reserve_one(&s->strs, s->str_count, &s->str_capacity, 256) < 0)
        return false;
    *index = s->str_count;
    s->strs[s->str_count++] = entry;
    return true;
}

// Starts a string at the arena's end.
inline bool str_begin(Scanner *s, uint32_t *index) {
    return str_add(s, (uint32_t)s->arena_length, index);
}

inline const char *str_at(const Scanner *s, uint32_t index) {
    uint32_t e = s->strs[index];
    return e & KNOWN_BIT ? KNOWN[e & ~KNOWN_BIT] : s->arena + e;
}

// The KNOWN entry spelt by n bytes at p, or -1.
inline int known_name(const char *p, size_t n) {
    switch (n) {
    case 1:
        switch (p[0]) {
        case 'c': return 1;
        case 'v': return 2;
        case 'f': return 3;
        case 't': return 5;
        case 'r': return 6;
        case 's': return 7;
        default: return -1;
        }
    case 2:
        if (p[0] == 'i' && p[1] == 's') return 4;
        if (p[0] == 'h' && p[1] == 't') return 9;
        if (p[0] == 's' && p[1] == 'i') return 12;
        return -1;
    case 3:
        if (memcmp(p, "row", 3) == 0) return 0;
        if (memcmp(p, "ref", 3) == 0) return 13;
        return -1;
    case 5: return memcmp(p, "spans", 5) == 0 ? 8 : -1;
    case 12: return memcmp(p, "customHeight", 12) == 0 ? 10 : -1;
    case 15: return memcmp(p, "x14ac:dyDescent", 15) == 0 ? 11 : -1;
    default: return -1;
    }
}

// Byte classes of text and attribute values.
enum : uint8_t {
    B_PLAIN = 0,
    B_LT,       // '<'
    B_AMP,      // '&'
    B_BRACKET,  // ']': "]]>" may not appear in text
    B_CR,
    B_SPACE,    // tab and line feed: spaces in an attribute value
    B_QUOTE,
    B_HIGH,     // a byte of a multi-byte character
    B_BAD,      // a control character XML does not allow
};

struct ByteClasses {
    uint8_t c[256];
    constexpr ByteClasses() : c() {
        for (int i = 0; i < 0x20; i++) c[i] = B_BAD;
        c['\t'] = B_SPACE;
        c['\n'] = B_SPACE;
        c['\r'] = B_CR;
        c['<'] = B_LT;
        c['&'] = B_AMP;
        c[']'] = B_BRACKET;
        c['"'] = B_QUOTE;
        c['\''] = B_QUOTE;
        for (int i = 0x80; i < 0x100; i++) c[i] = B_HIGH;
    }
};
constexpr ByteClasses BYTE_CLASS;

inline uint8_t byte_class(char ch) { return BYTE_CLASS.c[(unsigned char)ch]; }

// Bytes of the character XML allows at p (first byte >= 0x80), within end;
// 0 for anything else, a truncated sequence included. U+FFFE and U+FFFF
// and surrogates are no characters.
int utf8_char(const char *at, const char *end) {
    uint32_t cp;
    size_t n = utf8_get((const unsigned char *)at, (size_t)(end - at), &cp);
    return n && cp >= 0xFFFE && cp <= 0xFFFF ? 0 : (int)n;
}

// Whether [p, end) holds only characters XML allows, carriage returns
// included when cr_ok (where no text is reported, they need no
// normalising).
bool chars_ok(const char *p, const char *end, bool cr_ok) {
    while (p < end) {
        unsigned char c = (unsigned char)*p;
        if (c >= 0x20 && c < 0x80) {
            p++;
        } else if (c >= 0x80) {
            int n = utf8_char(p, end);
            if (!n) return false;
            p += n;
        } else if (c == '\t' || c == '\n' || (c == '\r' && cr_ok)) {
            p++;
        } else {
            return false;
        }
    }
    return true;
}

// Decodes the reference at p (its '&') within end, writing at most four
// bytes at out: the bytes it took, or 0 when expat is to judge it.
size_t reference(const char *p, const char *end, char *out, size_t *written) {
    size_t left = (size_t)(end - p);
    const char *semi = (const char *)memchr(p, ';', left < 12 ? left : 12);
    if (!semi) return 0;
    const char *name = p + 1;
    size_t n = (size_t)(semi - name);
    struct Named { const char *name; size_t length; char c; };
    static const Named NAMED[] = {
        {"lt", 2, '<'}, {"gt", 2, '>'}, {"amp", 3, '&'}, {"quot", 4, '"'}, {"apos", 4, '\''}};
    if (n && name[0] != '#') {
        for (const Named &e : NAMED) {
            if (e.length == n && memcmp(name, e.name, n) == 0) {
                out[0] = e.c;
                *written = 1;
                return n + 2;
            }
        }
        return 0;
    }
    if (n < 2) return 0;
    uint32_t cp = 0;
    if (name[1] == 'x') {
        if (n < 3 || n > 8) return 0;
        for (const char *q = name + 2; q < semi; q++) {
            int d = hex_digit(*q);
            if (d < 0) return 0;
            cp = cp * 16 + (uint32_t)d;
        }
    } else {
        if (n > 8) return 0;
        for (const char *q = name + 1; q < semi; q++) {
            if (*q < '0' || *q > '9') return 0;
            cp = cp * 10 + (uint32_t)(*q - '0');
        }
    }
    bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                   (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    if (!allowed) return 0;
    *written = utf8_put(out, cp);
    return n + 2;
}

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool name_char(char c) {
    return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The end of the name at p: ASCII, with at most one prefix. Null when the
// name is not one of those, or *status = ITEM_SHORT when it reaches end.
const char *scan_name(const char *p, const char *end, ItemStatus *status) {
    bool colon = false;
    if (p >= end) { *status = ITEM_SHORT; return nullptr; }
    if (!name_start(*p)) { *status = ITEM_EXPAT; return nullptr; }
    p++;
    for (;;) {
        if (p >= end) { *status = ITEM_SHORT; return nullptr; }
        if (name_char(*p)) {
            p++;
        } else if (*p == ':' && !colon) {
            colon = true;
            p++;
            if (p >= end) { *status = ITEM_SHORT; return nullptr; }
            if (!name_start(*p)) { *status = ITEM_EXPAT; return nullptr; }
        } else {
            return p;
        }
    }
}

// A name as a new string: a known one as it is, others copied.
inline bool put_name(Scanner *s, const char *name, size_t n, uint32_t *index) {
    int known = known_name(name, n);
    if (known >= 0) return str_add(s, KNOWN_BIT | (uint32_t)known, index);
    if (!str_begin(s, index) || !arena_reserve(s, n + 1)) return false;
    memcpy(s->arena + s->arena_length, name, n);
    s->arena[s->arena_length + n] = '\0';
    s->arena_length += n + 1;
    return true;
}

// The attribute value from p (just past its opening quote) to its closing
// quote, decoded and normalised as expat does, as a new string. Returns
// the position past the closing quote.
const char *scan_value(Scanner *s, const char *p, const char *end, ItemStatus *status) {
    char quote = p[-1];
    const char *close = p;
    // Values are short, and most are plain bytes to be copied as they are.
    bool plain = true;
    while (close < end && *close != quote) {
        uint8_t k = byte_class(*close);
        plain &= k == B_PLAIN || k == B_BRACKET || k == B_QUOTE;
        close++;
    }
    if (close >= end) { *status = ITEM_SHORT; return nullptr; }
    uint32_t index;
    // References only shrink: the raw length bounds the decoded one.
    if (!str_begin(s, &index) || !arena_reserve(s, (size_t)(close - p) + 1)) {
        *status = ITEM_NO_MEMORY;
        return nullptr;
    }
    char *out = s->arena + s->arena_length;
    if (plain) {
        memcpy(out, p, (size_t)(close - p));
        out += close - p;
        p = close;
    }
    while (p < close) {
        char c = *p;
        switch (byte_class(c)) {
        case B_PLAIN:
        case B_BRACKET:
        case B_QUOTE:  // the other quote
            *out++ = c;
            p++;
            break;
        case B_SPACE:
            *out++ = ' ';
            p++;
            break;
        case B_CR:
            *out++ = ' ';
            p++;
            if (p < close && *p == '\n') p++;
            break;
        case B_AMP: {
            size_t w = 0;
            size_t took = reference(p, close, out, &w);
            if (!took) { *status = ITEM_EXPAT; return nullptr; }
            out += w;
            p += took;
            break;
        }
        case B_HIGH: {
            int n = utf8_char(p, close);
            if (!n) { *status = ITEM_EXPAT; return nullptr; }
            memcpy(out, p, (size_t)n);
            out += n;
            p += n;
            break;
        }
        default:  // '<' and control characters
            *status = ITEM_EXPAT;
            return nullptr;
        }
    }
    *out++ = '\0';
    s->arena_length = (size_t)(out - s->arena);
    return close + 1;
}

// A start tag from p (its '<'): the START event, and the END of an empty
// element. Returns the position past the tag, *empty telling which, with
// the name's length and where its local part starts.
const char *scan_start_tag(Scanner *s, const char *p, const char *end, bool *empty,
                           uint32_t *name_length, uint32_t *local, ItemStatus *status) {
    const char *name = p + 1;
    const char *q = scan_name(name, end, status);
    if (!q) return nullptr;
    uint32_t first;
    *name_length = (uint32_t)(q - name);
    *local = 0;
    for (uint32_t k = 0; k < *name_length; k++)
        if (name[k] == ':') *local = k + 1;
    if (!put_name(s, name, *name_length, &first)) { *status = ITEM_NO_MEMORY; return nullptr; }
    uint32_t count = 0;
    const char *names[MAX_ATTRS];
    size_t lengths[MAX_ATTRS];
    for (;;) {
        const char *ws = q;
        while (q < end && is_space(*q)) q++;
        if (q >= end) { *status = ITEM_SHORT; return nullptr; }
        if (*q == '>') {
            *empty = false;
            q++;
            break;
        }
        if (*q == '/') {
            if (q + 1 >= end) { *status = ITEM_SHORT; return nullptr; }
            if (q[1] != '>') { *status = ITEM_EXPAT; return nullptr; }
            *empty = true;
            q += 2;
            break;
        }
        // Attributes are set apart by blanks.
        if (q == ws || count == MAX_ATTRS) { *status = ITEM_EXPAT; return nullptr; }
        const char *an = q;
        q = scan_name(an, end, status);
        if (!q) return nullptr;
        size_t an_length = (size_t)(q - an);
        // A repeated attribute is an error expat reports.
        for (uint32_t k = 0; k < count; k++) {
            if (lengths[k] == an_length && memcmp(names[k], an, an_length) == 0) {
                *status = ITEM_EXPAT;
                return nullptr;
            }
        }
        names[count] = an;
        lengths[count] = an_length;
        uint32_t index;
        if (!put_name(s, an, an_length, &index)) { *status = ITEM_NO_MEMORY; return nullptr; }
        while (q < end && is_space(*q)) q++;
        if (q >= end) { *status = ITEM_SHORT; return nullptr; }
        if (*q != '=') { *status = ITEM_EXPAT; return nullptr; }
        q++;
        while (q < end && is_space(*q)) q++;
        if (q >= end) { *status = ITEM_SHORT; return nullptr; }
        if (*q != '"' && *q != '\'') { *status = ITEM_EXPAT; return nullptr; }
        q = scan_value(s, q + 1, end, status);
        if (!q) return nullptr;
        count++;
    }
    ScanEvent *e = event_add(s, EV_START);
    if (!e) { *status = ITEM_NO_MEMORY; return nullptr; }
    e->first = first;
    e->count = count;
    e->local = *local;
    if (*empty) {
        e = event_add(s, EV_END);
        if (!e) { *status = ITEM_NO_MEMORY; return nullptr; }
        e->first = first;
        e->local = *local;
    }
    return q;
}

bool text_event(Scanner *s, const char *text, size_t n) {
    if (!n) return true;
    ScanEvent *e = event_add(s, EV_TEXT);
    if (!e) return false;
    e->text = text;
    e->count = (uint32_t)n;
    return true;
}

// Character data from p up to the next '<', as texts expat would
// report: references decoded, line ends normalised. That '<' in *lt.
bool scan_text(Scanner *s, const char *p, const char *end, const char **lt,
               ItemStatus *status) {
    static const char LINE_FEED[] = "\n";
    const char *run = p;
    for (;;) {
        if (p >= end) { *status = ITEM_SHORT; return false; }
        char c = *p;
        uint8_t k = byte_class(c);
        if (k == B_PLAIN || k == B_SPACE || k == B_QUOTE) {
            p++;
            continue;
        }
        if (k == B_LT) break;
        if (k == B_HIGH) {
            int n = utf8_char(p, end);
            if (!n) {
                *status = end - p < 4 ? ITEM_SHORT : ITEM_EXPAT;
                return false;
            }
            p += n;
            continue;
        }
        if (k == B_BRACKET) {
            // (Bytes past end are read in the next call, with more.)
            if (end - p >= 3 && p[1] == ']' && p[2] == '>') { *status = ITEM_EXPAT; return false; }
            p++;
            continue;
        }
        if (!text_event(s, run, (size_t)(p - run))) { *status = ITEM_NO_MEMORY; return false; }
        if (k == B_CR) {
            if (!text_event(s, LINE_FEED, 1)) { *status = ITEM_NO_MEMORY; return false; }
            p++;
            if (p < end && *p == '\n') p++;
        } else if (k == B_AMP) {
            if (!arena_reserve(s, 4)) { *status = ITEM_NO_MEMORY; return false; }
            size_t w = 0;
            size_t took = reference(p, end, s->arena + s->arena_length, &w);
            if (!took) {
                *status = end - p < 12 ? ITEM_SHORT : ITEM_EXPAT;
                return false;
            }
            ScanEvent *e = event_add(s, EV_TEXT);
            if (!e) { *status = ITEM_NO_MEMORY; return false; }
            e->first = (uint32_t)s->arena_length;
            e->count = (uint32_t)w;
            s->arena_length += w;
            p += took;
        } else {
            *status = ITEM_EXPAT;  // control characters
            return false;
        }
        run = p;
    }
    if (!text_event(s, run, (size_t)(p - run))) { *status = ITEM_NO_MEMORY; return false; }
    *lt = p;
    return true;
}

// A comment or processing instruction from p (its '<'): no events, only
// checks. Returns the position past it.
const char *scan_misc(const char *p, const char *end, ItemStatus *status) {
    if (p[1] == '!') {
        if ((size_t)(end - p) < 4) { *status = ITEM_SHORT; return nullptr; }
        if (memcmp(p, "<!--", 4) != 0) { *status = ITEM_EXPAT; return nullptr; }
        const char *body = p + 4;
        const char *dash = (const char *)memmem(body, (size_t)(end - body), "--", 2);
        if (!dash || dash + 2 >= end) { *status = ITEM_SHORT; return nullptr; }
        // "--" ends the comment: only "-->" may follow.
        if (dash[2] != '>' || !chars_ok(body, dash, true)) { *status = ITEM_EXPAT; return nullptr; }
        return dash + 3;
    }
    // A processing instruction: a target that is no reserved name, then
    // blanks and anything up to "?>".
    const char *target = p + 2;
    const char *q = scan_name(target, end, status);
    if (!q) return nullptr;
    if (memchr(target, ':', (size_t)(q - target)) ||
        (q - target == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
         (target[2] | 0x20) == 'l')) {
        *status = ITEM_EXPAT;
        return nullptr;
    }
    const char *close = (const char *)memmem(q, (size_t)(end - q), "?>", 2);
    if (!close) { *status = ITEM_SHORT; return nullptr; }
    if (close != q && !is_space(*q)) { *status = ITEM_EXPAT; return nullptr; }
    if (!chars_ok(q, close, true)) { *status = ITEM_EXPAT; return nullptr; }
    return close + 2;
}

// Tokenizes the top-level item at p (its '<') into s's events. *next is
// past it when ITEM_OK.
ItemStatus scan_item(Scanner *s, const char *p, const char *end, const char **next) {
    s->event_count = 0;
    s->str_count = 0;
    s->arena_length = 0;
    uint32_t depth = 0;
    ItemStatus status = ITEM_OK;
    const char *item = p;
    for (;;) {
        // At a '<'.
        if (p + 1 >= end) return ITEM_SHORT;
        char c = p[1];
        size_t left = (size_t)(end - p);
        if (c == '!' && memcmp(p, "<![CDATA[", left < 9 ? left : 9) == 0) {
            // Character data at the top level is expat's.
            if (left < 9) return ITEM_SHORT;
            if (!depth) return ITEM_EXPAT;
            const char *body = p + 9;
            const char *close = (const char *)memmem(body, (size_t)(end - body), "]]>", 3);
            if (!close) return ITEM_SHORT;
            if (!chars_ok(body, close, false)) return ITEM_EXPAT;
            if (!text_event(s, body, (size_t)(close - body))) return ITEM_NO_MEMORY;
            p = close + 3;
        } else if (c == '!' || c == '?') {
            const char *q = scan_misc(p, end, &status);
            if (!q) return status;
            p = q;
            if (!depth) {
                *next = p;
                return ITEM_OK;
            }
        } else if (c == '/') {
            // The end of the content around the rows is expat's.
            if (!depth) return ITEM_EXPAT;
            uint32_t top = depth - 1;
            uint32_t n = s->open_length[top];
            const char *name = p + 2;
            if ((size_t)(end - name) < n + 1) return ITEM_SHORT;
            const char *open_name = str_at(s, s->open[top]);
            for (uint32_t k = 0; k < n; k++)
                if (name[k] != open_name[k]) return ITEM_EXPAT;
            const char *q = name + n;
            while (q < end && is_space(*q)) q++;
            if (q >= end) return ITEM_SHORT;
            if (*q != '>') return ITEM_EXPAT;
            ScanEvent *e = event_add(s, EV_END);
            if (!e) return ITEM_NO_MEMORY;
            e->first = s->open[top];
            e->local = s->open_local[top];
            depth--;
            p = q + 1;
            if (!depth) {
                *next = p;
                return ITEM_OK;
            }
        } else {
            bool empty = false;
            uint32_t first = s->str_count;
            uint32_t name_length = 0, local = 0;
            const char *q = scan_start_tag(s, p, end, &empty, &name_length, &local, &status);
            if (!q) return status;
            // The end of the sheet data is the state machine's to see.
            if (name_length - local == 9 && memcmp(p + 1 + local, "sheetData", 9) == 0)
                return ITEM_EXPAT;
            p = q;
            if (!empty) {
                if (depth == MAX_DEPTH) return ITEM_EXPAT;
                s->open[depth] = first;
                s->open_length[depth] = name_length;
                s->open_local[depth] = local;
                depth++;
            } else if (!depth) {
                *next = p;
                return ITEM_OK;
            }
        }
        if ((size_t)(p - item) > MAX_ITEM) return ITEM_EXPAT;
        // Character data up to the next markup.
        const char *lt = nullptr;
        if (!scan_text(s, p, end, &lt, &status)) return status;
        p = lt;
    }
}

// Hands the item's events to the state machine, as expat would.
bool dispatch(Scanner *s, SheetReader *r) {
    for (uint32_t i = 0; i < s->event_count; i++) {
        const ScanEvent *e = &s->events[i];
        switch (e->kind) {
        case EV_START: {
            uint32_t slots = 2 * e->count + 1;
            if (!s->attrs) {
                s->attrs = (const char **)malloc((2 * MAX_ATTRS + 1) * sizeof(const char *));
                if (!s->attrs) return false;
            }
            for (uint32_t k = 0; k + 1 < slots; k++) s->attrs[k] = str_at(s, e->first + 1 + k);
            s->attrs[slots - 1] = nullptr;
            const char *qname = str_at(s, e->first);
            element_start(r, qname, qname + e->local, s->attrs);
            break;
        }
        case EV_END: {
            const char *qname = str_at(s, e->first);
            element_end(r, qname, qname + e->local);
            break;
        }
        default:
            on_text(r, e->text ? e->text : s->arena + e->first, (int)e->count);
            break;
        }
    }
    return true;
}

}  // namespace

ScanStop sheet_scan(SheetReader *r, const char *begin, const char *end, bool final,
                    const char **stop) {
    Scanner s = {};
    const char *p = begin;
    ScanStop result = SCAN_END;
    for (;;) {
        // Whatever follows an item that left the state machine off its
        // track between rows goes to expat, and so does text around the
        // rows.
        if (r->context != CTX_SHEET_DATA || r->skip_depth) {
            result = SCAN_EXPAT;
            break;
        }
        while (p < end && is_space(*p)) p++;
        if (p >= end) break;
        if (*p != '<') {
            result = SCAN_EXPAT;
            break;
        }
        const char *next = nullptr;
        ItemStatus st = scan_item(&s, p, end, &next);
        if (st == ITEM_SHORT) {
            result = final ? SCAN_EXPAT : SCAN_MORE;
            break;
        }
        if (st == ITEM_NO_MEMORY || (st == ITEM_OK && !dispatch(&s, r))) {
            r->failed = 1;
            result = SCAN_EXPAT;
            break;
        }
        if (st == ITEM_EXPAT) {
            result = SCAN_EXPAT;
            break;
        }
        p = next;
        if (r->failed) break;
        // Once any chunk has failed the sequential parse runs anyway.
        if (r->chunk_mode && r->chunk_abandon->load(std::memory_order_relaxed)) {
            r->failed = 1;
            break;
        }
    }
    scanner_free(&s);
    *stop = p;
    scan_taken.fetch_add((uint64_t)(p - begin), std::memory_order_relaxed);
    return result;
}

}  // namespace wsread
