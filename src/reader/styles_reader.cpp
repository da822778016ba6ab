// The styles part.
#include "reader.h"

int parse_styles(const char *, size_t, StyleTable *) { return -1; }
