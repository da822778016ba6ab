// The built columns of ws.to_arrow() and the ArrowTable object that hands
// them to Arrow consumers (arrow_table.cpp).
//
// The columns are one reference-counted ExportTable of plain buffers that
// owes nothing to the workbook: the sheet may change or go once it is built.
// Every exported schema, array and stream (and every child of them, which a
// consumer may move out and release apart) holds a reference and drops it in
// its release callback. Consumers call those from any thread, after the
// Python object is gone and without the interpreter lock, so nothing that
// frees a table touches Python.
#pragma once
#include <stdint.h>
#include <stddef.h>

#include <atomic>

#include "objects.h"

struct ExportColumn {
    char *name;            // UTF-8, owned
    const char *format;    // static text
    uint8_t type;          // a ColumnType
    int64_t valid;         // values present, counted while filling
    int64_t null_count;
    uint8_t *validity;     // owned; null when no value is missing
    void *values;          // owned: values, packed bits, or offsets
    char *bytes;           // owned: the text of a string column
    size_t bytes_size;
    size_t bytes_capacity;
    int64_t filled;        // rows whose end offset is written (strings)
    const void *buffers[3];
    int64_t n_buffers;
};

struct ExportTable {
    std::atomic<long> refs;
    int64_t rows;
    uint32_t count;
    ExportColumn *columns;
};

// A table of count zeroed columns, one reference held; null when memory
// runs out.
ExportTable *export_table_new(uint32_t count);
// The last reference frees, on whichever thread drops it.
void export_table_unref(ExportTable *t);
// A new ArrowTable taking the reference; on failure the reference is dropped.
PyObject *arrow_table_wrap(ExportTable *t);
