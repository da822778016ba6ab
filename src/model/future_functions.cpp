// The listed functions, and putting on and taking off their prefixes.
#include "future_functions.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "support/textbuf.h"

namespace {

// Looks names up in a sorted table and rewrites formula text around them: one public function
// takes prefixes off in place, the other builds a new string with them put on. Both walk the text
// through for_each_name, which steps over literals and brackets and hands name tokens to a
// callback. On a match the callback copies the text since the last change and moves the copied
// mark; the tail follows after the walk. Adding takes two walks, because the names LET and LAMBDA
// bind must be gathered, with the span of their call, before tokens are judged.
struct FutureFunction {
    const char *name;
    int worksheet;  // also takes _xlws. (after _xlfn.)
};

// Sorted by name (bytes), upper case as files write them.
const FutureFunction FUTURE_FUNCTIONS[] = {
    {"ACOT", 0},
    {"ACOTH", 0},
    {"AGGREGATE", 0},
    {"ANCHORARRAY", 0},
    {"ARABIC", 0},
    {"ARRAYTOTEXT", 0},
    {"BASE", 0},
    {"BETA.DIST", 0},
    {"BETA.INV", 0},
    {"BINOM.DIST", 0},
    {"BINOM.DIST.RANGE", 0},
    {"BINOM.INV", 0},
    {"BITAND", 0},
    {"BITLSHIFT", 0},
    {"BITOR", 0},
    {"BITRSHIFT", 0},
    {"BITXOR", 0},
    {"BYCOL", 0},
    {"BYROW", 0},
    {"CEILING.MATH", 0},
    {"CEILING.PRECISE", 0},
    {"CHISQ.DIST", 0},
    {"CHISQ.DIST.RT", 0},
    {"CHISQ.INV", 0},
    {"CHISQ.INV.RT", 0},
    {"CHISQ.TEST", 0},
    {"CHOOSECOLS", 0},
    {"CHOOSEROWS", 0},
    {"COMBINA", 0},
    {"CONCAT", 0},
    {"CONFIDENCE.NORM", 0},
    {"CONFIDENCE.T", 0},
    {"COT", 0},
    {"COTH", 0},
    {"COVARIANCE.P", 0},
    {"COVARIANCE.S", 0},
    {"CSC", 0},
    {"CSCH", 0},
    {"DAYS", 0},
    {"DECIMAL", 0},
    {"DETECTLANGUAGE", 0},
    {"DROP", 0},
    {"ENCODEURL", 0},
    {"ERF.PRECISE", 0},
    {"ERFC.PRECISE", 0},
    {"EXPAND", 0},
    {"EXPON.DIST", 0},
    {"F.DIST", 0},
    {"F.DIST.RT", 0},
    {"F.INV", 0},
    {"F.INV.RT", 0},
    {"F.TEST", 0},
    {"FILTER", 1},
    {"FILTERXML", 0},
    {"FLOOR.MATH", 0},
    {"FLOOR.PRECISE", 0},
    {"FORECAST.ETS", 0},
    {"FORECAST.ETS.CONFINT", 0},
    {"FORECAST.ETS.SEASONALITY", 0},
    {"FORECAST.ETS.STAT", 0},
    {"FORECAST.LINEAR", 0},
    {"FORMULATEXT", 0},
    {"GAMMA", 0},
    {"GAMMA.DIST", 0},
    {"GAMMA.INV", 0},
    {"GAMMALN.PRECISE", 0},
    {"GAUSS", 0},
    {"GROUPBY", 0},
    {"HSTACK", 0},
    {"HYPGEOM.DIST", 0},
    {"IFNA", 0},
    {"IFS", 0},
    {"IMAGE", 0},
    {"IMCOSH", 0},
    {"IMCOT", 0},
    {"IMCSC", 0},
    {"IMCSCH", 0},
    {"IMPORTCSV", 0},
    {"IMPORTTEXT", 0},
    {"IMSEC", 0},
    {"IMSECH", 0},
    {"IMSINH", 0},
    {"IMTAN", 0},
    {"ISFORMULA", 0},
    {"ISOMITTED", 0},
    {"ISOWEEKNUM", 0},
    {"LAMBDA", 0},
    {"LET", 0},
    {"LOGNORM.DIST", 0},
    {"LOGNORM.INV", 0},
    {"MAKEARRAY", 0},
    {"MAP", 0},
    {"MAXIFS", 0},
    {"MINIFS", 0},
    {"MODE.MULT", 0},
    {"MODE.SNGL", 0},
    {"MUNIT", 0},
    {"NEGBINOM.DIST", 0},
    {"NETWORKDAYS.INTL", 0},
    {"NORM.DIST", 0},
    {"NORM.INV", 0},
    {"NORM.S.DIST", 0},
    {"NORM.S.INV", 0},
    {"NUMBERVALUE", 0},
    {"PDURATION", 0},
    {"PERCENTILE.EXC", 0},
    {"PERCENTILE.INC", 0},
    {"PERCENTOF", 0},
    {"PERCENTRANK.EXC", 0},
    {"PERCENTRANK.INC", 0},
    {"PERMUTATIONA", 0},
    {"PHI", 0},
    {"PIVOTBY", 0},
    {"POISSON.DIST", 0},
    {"QUARTILE.EXC", 0},
    {"QUARTILE.INC", 0},
    {"QUERYSTRING", 0},
    {"RANDARRAY", 0},
    {"RANK.AVG", 0},
    {"RANK.EQ", 0},
    {"REDUCE", 0},
    {"REGEXEXTRACT", 0},
    {"REGEXREPLACE", 0},
    {"REGEXTEST", 0},
    {"RRI", 0},
    {"SCAN", 0},
    {"SEC", 0},
    {"SECH", 0},
    {"SEQUENCE", 0},
    {"SHEET", 0},
    {"SHEETS", 0},
    {"SINGLE", 0},
    {"SKEW.P", 0},
    {"SORT", 1},
    {"SORTBY", 0},
    {"STDEV.P", 0},
    {"STDEV.S", 0},
    {"STOCKHISTORY", 0},
    {"SWITCH", 0},
    {"T.DIST", 0},
    {"T.DIST.2T", 0},
    {"T.DIST.RT", 0},
    {"T.INV", 0},
    {"T.INV.2T", 0},
    {"T.TEST", 0},
    {"TAKE", 0},
    {"TEXTAFTER", 0},
    {"TEXTBEFORE", 0},
    {"TEXTJOIN", 0},
    {"TEXTSPLIT", 0},
    {"TOCOL", 0},
    {"TOROW", 0},
    {"TRANSLATE", 0},
    {"TRIMRANGE", 0},
    {"UNICHAR", 0},
    {"UNICODE", 0},
    {"UNIQUE", 0},
    {"VALUETOTEXT", 0},
    {"VAR.P", 0},
    {"VAR.S", 0},
    {"VSTACK", 0},
    {"WEBSERVICE", 0},
    {"WEIBULL.DIST", 0},
    {"WORKDAY.INTL", 0},
    {"WRAPCOLS", 0},
    {"WRAPROWS", 0},
    {"XLOOKUP", 0},
    {"XMATCH", 0},
    {"XOR", 0},
    {"Z.TEST", 0},
};
constexpr size_t FUTURE_FUNCTION_COUNT = sizeof FUTURE_FUNCTIONS / sizeof FUTURE_FUNCTIONS[0];

const char XLFN[] = "_xlfn.";
const char XLWS[] = "_xlws.";
const char XLPM[] = "_xlpm.";
// _xlpm. has this length too, so one constant serves the three. A prefix of another length would
// break has_prefix and the appends that pass this count.
constexpr size_t PREFIX_LEN = 6;  // both prefixes

// The listed function named text[0..n) in any case, or null.
const FutureFunction *find_function(const char *text, size_t n) {
    // Binary search over the half-open range lo..hi. Ignoring case agrees with the byte order of
    // the table because its names hold just capitals, digits and dots, and dots and digits sort
    // before letters of either case. An entry added out of order can make lookups miss.
    size_t lo = 0, hi = FUTURE_FUNCTION_COUNT;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        const char *name = FUTURE_FUNCTIONS[mid].name;
        int c = strncasecmp(name, text, n);
        // Equal over n characters may still be a longer name: IF matches the start of IFNA, but
        // name[2] is N, so the entry counts as greater and the search goes left. An empty text
        // finds nothing in the same way.
        if (c == 0) {
            if (name[n] == '\0') return &FUTURE_FUNCTIONS[mid];
            c = 1;  // the name is longer than the text
        }
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

// Characters of one name-like token, as the reference mover reads them.
bool is_name_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '.' || c == '$' || c == '\\' || c == '?' || c >= 0x80;
}

// Past the run that starts at s[i] when it is a string literal, a quoted
// sheet name or a bracketed reference; i itself otherwise.
size_t skip_literal(const char *s, size_t n, size_t i) {
    char c = s[i];
    if (c == '"' || c == '\'') {
        i++;
        while (i < n) {
            if (s[i] == c) {
                if (i + 1 < n && s[i + 1] == c) { i += 2; continue; }
                return i + 1;
            }
            i++;
        }
        // An unclosed quote swallows the rest of the text, so nothing after it is taken for a
        // name.
        return n;
    }
    if (c == '[') {
        // The run starts on a bracket, so depth is 1 before a closing one is tested and the
        // unsigned count cannot wrap below zero.
        size_t depth = 0;
        for (; i < n; i++) {
            if (s[i] == '[') depth++;
            else if (s[i] == ']' && --depth == 0) return i + 1;
            else if (s[i] == '\'' && i + 1 < n) i++;  // an escaped bracket in a column name
        }
        return n;
    }
    return i;
}

// Calls fn(start, end, call) for every name token of s[0..n), call telling
// whether an opening parenthesis follows it; fn returns false to stop.
template <typename Fn>
void for_each_name(const char *s, size_t n, Fn fn) {
    size_t i = 0;
    while (i < n) {
        // Literals are tried before names. A result equal to i means that none starts here, and a
        // literal moves i forward by at least one, so the loop ends.
        size_t j = skip_literal(s, n, i);
        if (j != i) {
            i = j;
            continue;
        }
        if (!is_name_char((unsigned char)s[i])) {
            i++;
            continue;
        }
        size_t start = i;
        while (i < n && is_name_char((unsigned char)s[i])) i++;
        // The token is the whole run, prefix included: _xlfn._xlws.SORT arrives as one token. The
        // parenthesis must follow at once; with a space between, call is false. It is read before
        // fn runs, which may rewrite the text behind i.
        if (!fn(start, i, i < n && s[i] == '(')) return;
    }
}

// The length test keeps a short token from matching with characters that lie beyond its end.
bool has_prefix(const char *s, size_t n, const char *prefix) {
    return n >= PREFIX_LEN && strncasecmp(s, prefix, PREFIX_LEN) == 0;
}

bool token_is(const char *s, size_t n, const char *word) {
    return strlen(word) == n && strncasecmp(s, word, n) == 0;
}

// A name that LET or LAMBDA binds: a file writes it with _xlpm. wherever it
// is used inside the call, from..to (the call's parentheses).
struct Parameter {
    // Positions of the two parentheses; a use counts when it starts strictly between them.
    size_t from, to;
    size_t start, length;  // of the name in the formula
};

// Starts zeroed and grows by parameter_add. The items belong to formula_add_prefixes, which frees
// them after its second walk, also when failed is set.
struct Parameters {
    Parameter *items;
    size_t count, capacity;
    bool failed;
};

void parameter_add(Parameters *p, const Parameter &item) {
    if (p->count == p->capacity) {
        size_t cap = p->capacity ? p->capacity * 2 : 8;
        // The result goes to a separate pointer first: when realloc fails the old block is still
        // valid and must still be freed through items.
        void *grown = realloc(p->items, cap * sizeof *p->items);
        if (!grown) {
            p->failed = true;
            return;
        }
        p->items = (Parameter *)grown;
        p->capacity = cap;
    }
    p->items[p->count++] = item;
}

// The parameters of the LET or LAMBDA whose "(" is at s[open]: LET binds
// every other argument before the last, LAMBDA every argument before it.
void collect_parameters(const char *s, size_t n, size_t open, bool let, Parameters *out) {
    // Commas stop being recorded at 255 starts, which leaves the last slot for the closing
    // position written after the loop.
    size_t cuts[256];  // argument starts, then the closing parenthesis
    size_t count = 0, depth = 0, i = open + 1;
    cuts[count++] = i;
    while (i < n) {
        size_t j = skip_literal(s, n, i);
        if (j != i) {
            i = j;
            continue;
        }
        // Braces count like parentheses, so the commas of an array constant or a nested call do
        // not split arguments. A closing parenthesis at depth 0 is the one that ends this call;
        // without it the scan stops at n and the scope reaches the end of the text.
        char c = s[i];
        if (c == '(' || c == '{') depth++;
        else if ((c == ')' || c == '}') && depth) depth--;
        else if (c == ')') break;
        else if (c == ',' && !depth && count < sizeof cuts / sizeof cuts[0] - 1) cuts[count++] = i + 1;
        i++;
    }
    size_t args = count;
    // With this entry each argument k ends at cuts[k + 1] - 1. In LET(x,1,x) the parenthesis is at
    // 3, the cuts are 4, 6, 8 and 10, and the first argument is 4..5.
    cuts[count] = i + 1;  // as if a comma stood at the closing parenthesis
    // The last argument is the calculation and binds nothing. LET(x,1,x) has three, so k takes 0
    // and 1, and the odd one, a value, is skipped.
    for (size_t k = 0; k + 1 < args; k++) {
        if (let && k % 2) continue;
        size_t a = cuts[k], b = cuts[k + 1] - 1;
        while (a < b && s[a] == ' ') a++;
        while (b > a && s[b - 1] == ' ') b--;
        // An argument that is empty, starts with a digit or already carries _xlpm. is passed over,
        // the last so that it does not get the prefix twice. Then one character outside a name,
        // such as an operator or an inner space, rules it out.
        bool name = b > a && !(s[a] >= '0' && s[a] <= '9') && !has_prefix(s + a, b - a, "_xlpm.");
        for (size_t q = a; q < b && name; q++) name = is_name_char((unsigned char)s[q]);
        if (name) parameter_add(out, Parameter{open, i, a, b - a});
    }
}

// Compares without case, as X and x are one name here. The binding itself lies inside the span, so
// it matches too and gets its prefix along with the uses.
bool is_parameter(const Parameters *p, const char *s, size_t start, size_t end) {
    for (size_t k = 0; k < p->count; k++) {
        const Parameter *q = &p->items[k];
        if (start > q->from && start < q->to && q->length == end - start &&
            strncasecmp(s + q->start, s + start, q->length) == 0)
            return true;
    }
    return false;
}

}  // namespace

size_t formula_strip_prefixes(char *text, size_t n) {
    // A quick way out that leaves the text untouched when no prefix can be there.
    if (n < PREFIX_LEN || !memmem(text, n, "_xl", 3)) return n;
    size_t out = 0, copied = 0;
    for_each_name(text, n, [&](size_t start, size_t end, bool call) {
        size_t name = start + PREFIX_LEN;
        // No call is needed here, since a bound name usually stands alone. A bare _xlpm. with
        // nothing after it stays as it is.
        if (has_prefix(text + start, end - start, XLPM) && end > name) {
            // A parameter of LET or LAMBDA.
            memmove(text + out, text + copied, start - copied);
            // out never passes copied, so the moves write behind the token and the walk still
            // reads unchanged text ahead. The ranges can overlap, hence memmove.
            out += start - copied;
            copied = name;
            return true;
        }
        if (!call || !has_prefix(text + start, end - start, XLFN)) return true;
        // _xlws. is taken off only behind _xlfn., and the lookup then uses what is left:
        // _xlfn._xlws.SORT is looked up as SORT.
        if (has_prefix(text + name, end - name, XLWS)) name += PREFIX_LEN;
        if (!find_function(text + name, end - name)) return true;
        memmove(text + out, text + copied, start - copied);
        out += start - copied;
        copied = name;
        return true;
    });
    // For _xlfn.XLOOKUP(A1), 17 bytes, copied is 6 and out is 0, so 11 bytes move to the front and
    // 11 is returned. The terminator is written just when the text got shorter.
    memmove(text + out, text + copied, n - copied);
    out += n - copied;
    if (out < n) text[out] = '\0';
    return out;
}

char *formula_add_prefixes(const char *formula, int *failed) {
    *failed = 0;
    if (!strchr(formula, '(')) return nullptr;
    size_t n = strlen(formula);
    Parameters params = {};
    for_each_name(formula, n, [&](size_t start, size_t end, bool call) {
        bool let = token_is(formula + start, end - start, "LET");
        // The end of the token is the position of the parenthesis, which is what
        // collect_parameters expects as open. Nested calls are tokens of their own and add their
        // own spans.
        if (call && (let || token_is(formula + start, end - start, "LAMBDA")))
            collect_parameters(formula, n, end, let, &params);
        return !params.failed;
    });
    TextBuf out = {};
    size_t copied = 0;
    bool bad = params.failed;
    for_each_name(formula, n, [&](size_t start, size_t end, bool call) {
        if (bad) return false;
        // A called name in the list wins over a bound name of the same spelling. Names that
        // already have a prefix are not in the list, so they are not prefixed again.
        const FutureFunction *f = call ? find_function(formula + start, end - start) : nullptr;
        // A name after an exclamation mark belongs to a sheet, not to the LET or LAMBDA around it.
        bool param = !f && params.count && (start == 0 || formula[start - 1] != '!') &&
                     is_parameter(&params, formula, start, end);
        if (!f && !param) return true;
        bad |= textbuf_append(&out, formula + copied, start - copied) < 0 ||
               textbuf_append(&out, f ? XLFN : XLPM, PREFIX_LEN) < 0 ||
               (f && f->worksheet && textbuf_append(&out, XLWS, PREFIX_LEN) < 0);
        // The name itself is not copied yet; it goes out with the next stretch or the tail.
        // SORT(A1) becomes _xlfn._xlws.SORT(A1).
        copied = start;
        return !bad;
    });
    free(params.items);
    // copied alone cannot tell that nothing changed: a function at the very start leaves it at 0,
    // but then out already holds the prefix.
    if (!bad && copied == 0 && out.length == 0) {
        textbuf_free(&out);
        return nullptr;
    }
    if (bad || textbuf_append(&out, formula + copied, n - copied) < 0) {
        textbuf_free(&out);
        *failed = 1;
        return nullptr;
    }
    size_t len;
    return textbuf_take(&out, &len);
}
