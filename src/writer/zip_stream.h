// A ZIP archive written front to back as its entries come: an entry is
// deflated as its bytes are pushed, its sizes and checksum follow it in a
// data descriptor, and the central directory goes at the end. Entries and
// the archive may pass 4 GiB (Zip64). The archive is written to a temporary
// file next to the target, which replaces the target only once it is
// complete.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "../support/error.h"

struct ZipStream;

// Null with the reason in *error_number (an errno value) when the target
// cannot be written.
ZipStream *zips_create(const char *path, int *error_number);
// Starts a deflated entry of unknown size; one entry is open at a time.
int zips_begin(ZipStream *z, const char *name);
// Deflates n more bytes of the open entry.
int zips_write(ZipStream *z, const void *data, size_t n);
// The same for the n bytes at base + offset, which it takes (base is
// malloc'ed): they are deflated on a helper thread while the caller goes
// on, when one is free. A failure shows here or at a later call.
int zips_write_owned(ZipStream *z, void *base, size_t offset, size_t n);
// Finishes the open entry.
int zips_end(ZipStream *z);
// An entry whose compressed bytes are known whole (method 0 stored, 8
// deflated), copied as they are.
int zips_add_raw(ZipStream *z, const char *name, uint16_t method, uint32_t crc,
                 uint64_t size, const void *compressed, uint64_t compressed_size);
// Writes the central directory and moves the archive over the target;
// frees the writer. 0, or -1 with err set (the target is then untouched).
int zips_close(ZipStream *z, ErrorInfo *err);
// Why a call above failed, as zips_close reports it.
void zips_error(const ZipStream *z, ErrorInfo *err);
// Abandons the archive and its temporary file.
void zips_free(ZipStream *z);
// Sizes and offsets from `from` on (4 GiB - 1 unless changed) are written
// with the Zip64 fields; returns the setting it replaces. For tests.
uint64_t zips_set_zip64_from(uint64_t from);
// Bytes of the archive written so far.
uint64_t zips_offset(const ZipStream *z);
