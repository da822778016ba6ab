// The one way a failure travels from where it happens to the binding, which
// turns it into an exception in one place. Nothing here touches Python.
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

enum ErrorKind : int {
    ERROR_NONE = 0,
    ERROR_MEMORY,  // memory ran out: MemoryError
    ERROR_IO,      // the file system refused something; sys_errno says what
    ERROR_FORMAT,  // the file is not a package we can read, or is damaged
    ERROR_VALUE,   // a value the format cannot hold
    ERROR_SYSTEM,  // the system could not give what was needed (random bytes)
    // The content is another kind of file than an .xlsx package: no ZIP
    // archive at all, an encrypted workbook, a legacy .xls workbook, an
    // OpenDocument spreadsheet. Each has its own exception class.
    ERROR_NOT_XLSX,
    ERROR_ENCRYPTED,
    ERROR_XLS,
    ERROR_ODS,
};

// A failure with a message of any length. Zero-filled is "no error"; the
// owner calls error_clear when done. Setting an error replaces an earlier
// one, so a driver reports the failure it decides to report last.
struct ErrorInfo {
    int kind;          // ErrorKind
    int sys_errno;     // the system's errno, or 0
    char *message;     // owned; null for ERROR_MEMORY set without one
    char *filename;    // owned; the file the failure concerns, or null
};

inline bool error_is_set(const ErrorInfo *e) { return e && e->kind != ERROR_NONE; }
void error_clear(ErrorInfo *e);

// printf-style; the whole text is kept. When the text cannot be allocated
// the record becomes ERROR_MEMORY. A null record is allowed and ignored.
void error_set(ErrorInfo *e, int kind, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void error_set_v(ErrorInfo *e, int kind, const char *fmt, va_list ap);
// ERROR_IO with errno and the file name; the message gets the system's
// reason appended ("Cannot open file: x.xlsx: No such file or directory").
void error_set_errno(ErrorInfo *e, int sys_errno, const char *filename, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
// Never allocates, so it is safe on the path where memory ran out.
void error_set_memory(ErrorInfo *e);
// Moves src into dst (replacing what dst held) and leaves src clear.
void error_move(ErrorInfo *dst, ErrorInfo *src);

// Warnings gathered by a driver, handed to Python once it is done.
struct WarningList {
    char **items;      // owned texts
    uint32_t count;
    uint32_t capacity;
};
// 0, or -1 when memory runs out (the list is unchanged).
int warning_add(WarningList *w, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void warning_list_free(WarningList *w);
