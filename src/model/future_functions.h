// Functions newer than the first version of the file format. A file names
// them with a prefix (_xlfn.XLOOKUP, _xlfn._xlws.SORT) so that older
// programs see an unknown function instead of a wrong one, and the names
// LET and LAMBDA bind with _xlpm.; the model and Python hold formulas
// without them, as they are typed.
#pragma once
#include <stddef.h>

// Takes the prefix off every listed function called in text[0..n), and off
// every bound name, in place; returns the new length. Prefixed names not in the list, string
// literals, quoted sheet names and bracketed references stay as written.
size_t formula_strip_prefixes(char *text, size_t n);

// The formula with the prefix put before every listed function it calls
// and every name a LET or LAMBDA in it binds, where it is bound (owned), or
// null when there is none: then *failed is 0, or 1 when memory
// ran out.
char *formula_add_prefixes(const char *formula, int *failed);
