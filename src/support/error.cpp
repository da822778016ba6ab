// Error records: messages are formatted to their full length, and the
// out-of-memory path never needs memory of its own.
#include "error.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mem.h"

// Fills, moves and frees error records and warning lists, which own their malloc'd texts. Setters
// that take a format build the new text before error_clear releases the old, so their arguments
// may point into the record being replaced. If an allocation fails, the record becomes
// ERROR_MEMORY without a message. Since error_clear frees whatever the pointers hold, a record
// must start zero-filled.
void error_clear(ErrorInfo *e) {
    if (!e) return;
    free(e->message);
    free(e->filename);
    e->kind = ERROR_NONE;
    e->sys_errno = 0;
    e->message = nullptr;
    e->filename = nullptr;
}

void error_set_memory(ErrorInfo *e) {
    if (!e) return;
    error_clear(e);
    e->kind = ERROR_MEMORY;
}

// The formatted text in a new allocation, or null when memory runs out.
static char *format_text(const char *fmt, va_list ap) {
    va_list again;
    // The measuring pass uses up ap, so the writing pass needs its own copy.
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    char *text = nullptr;
    if (n >= 0 && (text = (char *)malloc((size_t)n + 1))) vsnprintf(text, (size_t)n + 1, fmt, again);
    va_end(again);
    return text;
}

void error_set_v(ErrorInfo *e, int kind, const char *fmt, va_list ap) {
    if (!e) return;
    char *text = format_text(fmt, ap);
    error_clear(e);
    if (!text) {
        e->kind = ERROR_MEMORY;
        return;
    }
    e->kind = kind;
    e->message = text;
}

void error_set(ErrorInfo *e, int kind, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    error_set_v(e, kind, fmt, ap);
    va_end(ap);
}

void error_set_errno(ErrorInfo *e, int sys_errno, const char *filename, const char *fmt, ...) {
    if (!e) return;
    va_list ap;
    va_start(ap, fmt);
    char *head = format_text(fmt, ap);
    va_end(ap);
    char *text = nullptr;
    if (head) {
        if (sys_errno) {
            const char *reason = strerror(sys_errno);
            size_t a = strlen(head), b = strlen(reason);
            // Room for ": " and the NUL: "Cannot open" (11) with "Permission denied" (17) takes 31
            // bytes.
            text = (char *)malloc(a + 2 + b + 1);
            if (text) {
                memcpy(text, head, a);
                memcpy(text + a, ": ", 2);
                memcpy(text + a + 2, reason, b + 1);
            }
            free(head);
        } else {
            text = head;
        }
    }
    char *name = filename ? text_copy(filename) : nullptr;
    error_clear(e);
    // A record missing either text is not kept: whichever copy succeeded is freed, and freeing
    // null does nothing.
    if (!text || (filename && !name)) {
        free(text);
        free(name);
        e->kind = ERROR_MEMORY;
        return;
    }
    e->kind = ERROR_IO;
    e->sys_errno = sys_errno;
    e->message = text;
    e->filename = name;
}

void error_move(ErrorInfo *dst, ErrorInfo *src) {
    // Moving a record onto itself must stop here, or error_clear would free the very texts being
    // moved.
    if (!dst || dst == src) return;
    error_clear(dst);
    *dst = *src;
    // Both records now point at the same texts; clearing src leaves dst the sole owner and
    // prevents a double free.
    src->kind = ERROR_NONE;
    src->sys_errno = 0;
    src->message = nullptr;
    src->filename = nullptr;
}

int warning_add(WarningList *w, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char *text = format_text(fmt, ap);
    va_end(ap);
    if (!text) return -1;
    if (array_reserve_one(&w->items, w->count, &w->capacity, 4) < 0) {
        // The list has not taken the text yet, so it is freed here.
        free(text);
        return -1;
    }
    w->items[w->count++] = text;
    return 0;
}

void warning_list_free(WarningList *w) {
    for (uint32_t i = 0; i < w->count; i++) free(w->items[i]);
    free(w->items);
    w->items = nullptr;
    w->count = w->capacity = 0;
}
