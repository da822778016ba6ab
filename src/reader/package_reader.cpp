// The load driver and the archive layer.
#include "reader.h"

void package_resolve_target(const char *, const char *, char *out, size_t out_size) { if (out_size) out[0] = 0; }
void package_rels_name(const char *, char *out, size_t out_size) { if (out_size) out[0] = 0; }
PackageArchive *package_open(const char *) { return nullptr; }
void package_close(PackageArchive *) {}
int package_extract(PackageArchive *, const char *, char **, size_t *, char *, size_t) { return -1; }
WorkbookModel *package_load(const char *, char *, size_t) { return nullptr; }
