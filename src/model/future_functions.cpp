// The listed functions, and putting on and taking off their prefixes.
#include "future_functions.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "support/textbuf.h"

namespace {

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
constexpr size_t PREFIX_LEN = 6;  // both prefixes

// The listed function named text[0..n) in any case, or null.
const FutureFunction *find_function(const char *text, size_t n) {
    size_t lo = 0, hi = FUTURE_FUNCTION_COUNT;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        const char *name = FUTURE_FUNCTIONS[mid].name;
        int c = strncasecmp(name, text, n);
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
        return n;
    }
    if (c == '[') {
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

// Calls fn(start, end) for every name token of s[0..n) that is followed by
// an opening parenthesis; fn returns false to stop.
template <typename Fn>
void for_each_call(const char *s, size_t n, Fn fn) {
    size_t i = 0;
    while (i < n) {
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
        if (i < n && s[i] == '(' && !fn(start, i)) return;
    }
}

bool has_prefix(const char *s, size_t n, const char *prefix) {
    return n >= PREFIX_LEN && strncasecmp(s, prefix, PREFIX_LEN) == 0;
}

}  // namespace

size_t formula_strip_prefixes(char *text, size_t n) {
    if (n < PREFIX_LEN || !memmem(text, n, "_xl", 3)) return n;
    size_t out = 0, copied = 0;
    for_each_call(text, n, [&](size_t start, size_t end) {
        if (!has_prefix(text + start, end - start, XLFN)) return true;
        size_t name = start + PREFIX_LEN;
        if (has_prefix(text + name, end - name, XLWS)) name += PREFIX_LEN;
        if (!find_function(text + name, end - name)) return true;
        memmove(text + out, text + copied, start - copied);
        out += start - copied;
        copied = name;
        return true;
    });
    memmove(text + out, text + copied, n - copied);
    out += n - copied;
    if (out < n) text[out] = '\0';
    return out;
}

char *formula_add_prefixes(const char *formula, int *failed) {
    *failed = 0;
    if (!strchr(formula, '(')) return nullptr;
    size_t n = strlen(formula);
    TextBuf out = {};
    size_t copied = 0;
    bool bad = false;
    for_each_call(formula, n, [&](size_t start, size_t end) {
        const FutureFunction *f = find_function(formula + start, end - start);
        if (!f) return true;
        bad |= textbuf_append(&out, formula + copied, start - copied) < 0 ||
               textbuf_append(&out, XLFN, PREFIX_LEN) < 0 ||
               (f->worksheet && textbuf_append(&out, XLWS, PREFIX_LEN) < 0);
        copied = start;
        return !bad;
    });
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
