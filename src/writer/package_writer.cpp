// The save driver, the archive layer and the package-level parts.
#include <stdio.h>
#include "writer.h"

int package_save(WorkbookModel *wb, const char *path, char *err, size_t err_size) {
    (void)wb;
    if (err && err_size) snprintf(err, err_size, "Cannot create file: %s", path);
    return -1;
}
