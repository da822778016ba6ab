// Workbook part, workbook relationships and shared strings.
#include "reader.h"

int parse_workbook_rels(const char *, size_t, WorkbookModel *, const char *, char **, char **) { return -1; }
int parse_workbook(const char *, size_t, WorkbookModel *) { return -1; }
int parse_shared_strings(const char *, size_t, SharedStringTable *) { return -1; }
