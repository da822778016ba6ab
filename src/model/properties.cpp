// Document properties: their times and the custom property list.
#include "properties.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "support/mem.h"

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
static int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // January and February are counted as months 11 and 12 of the year before, which puts a leap
    // day at the very end of the shifted year.
    y -= m <= 2;
    // Rounds toward minus infinity, so that yoe stays in 0..399 for negative years too.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = (unsigned)(y - era * 400);
    // Months count from March as 0, and (153 * month + 2) / 5 gives the days before each: April is
    // 1, and 155 / 5 = 31.
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 the era is 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + (int64_t)doe - 719468;
}

// The inverse of days_from_civil: it splits the day number into era, year of era and day of a year
// that starts in March, then turns back to January years.
static void civil_from_days(int64_t z, int64_t *y, unsigned *m, unsigned *d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = (unsigned)(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last day of an era, 146096, gives
    // (146096 - 100 + 4 - 1) / 365 = 399 and not 400.
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = (int64_t)yoe + era * 400 + (*m <= 2);
}

static bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1..12, since it indexes the table; prop_time_parse checks it before calling.
static unsigned days_in_month(int64_t y, unsigned m) {
    static const unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : DAYS[m - 1];
}

// Exactly n digits at *p, advancing it; -1 when they are not there.
static int64_t digits(const char **p, int n) {
    int64_t v = 0;
    for (int i = 0; i < n; i++) {
        char c = (*p)[i];
        // The terminating zero fails this test as well, so a short text is never read past its
        // end. On failure *p stays where it was.
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    *p += n;
    return v;
}

// Reads the text from left to right, each part after the year being optional, then shifts the
// result to UTC through a count of seconds. *out is written only after every check has passed.
int prop_time_parse(const char *text, PropTime *out) {
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
    // The defaults fill in what the text leaves out: "2024" becomes 2024-01-01T00:00:00.
    int64_t year = digits(&p, 4), month = 1, day = 1, hour = 0, minute = 0, second = 0;
    int64_t micro = 0, offset = 0;  // offset in minutes east of UTC
    // Catches missing digits (-1) and the year 0000, because a year of 0 means "not set" in
    // PropTime.
    if (year < 1) return -1;
    if (*p == '-') {
        p++;
        if ((month = digits(&p, 2)) < 1 || month > 12) return -1;
        if (*p == '-') {
            p++;
            day = digits(&p, 2);
            if (day < 1 || day > days_in_month(year, (unsigned)month)) return -1;
        }
    }
    if (*p == 'T' || *p == 't' || *p == ' ') {
        p++;
        // Once there is an hour, a colon and the minutes must follow; only the seconds may be
        // missing.
        if ((hour = digits(&p, 2)) < 0 || hour > 23 || *p++ != ':') return -1;
        if ((minute = digits(&p, 2)) < 0 || minute > 59) return -1;
        if (*p == ':') {
            p++;
            // A leap second is read as the last second of its minute.
            if ((second = digits(&p, 2)) < 0 || second > 60) return -1;
            if (second == 60) second = 59;
            if (*p == '.' || *p == ',') {
                p++;
                int n = 0;
                // Digits after the sixth are read but dropped, while n still counts them.
                for (; *p >= '0' && *p <= '9'; p++, n++)
                    if (n < 6) micro = micro * 10 + (*p - '0');
                if (!n) return -1;
                // Scales a short fraction up to microseconds: ".5" gives 5, then five more steps
                // make it 500000.
                for (; n < 6; n++) micro *= 10;
            }
        }
        // A time without any zone leaves the offset at 0 and so is taken as UTC.
        if (*p == 'Z' || *p == 'z') {
            p++;
        } else if (*p == '+' || *p == '-') {
            int sign = *p++ == '-' ? -1 : 1;
            int64_t oh = digits(&p, 2), om = 0;
            if (oh < 0 || oh > 23) return -1;
            if (*p == ':') p++;
            // The minutes of the offset may follow with or without a colon, or be absent:
            // "+05:30", "+0530" and "+05" are all read.
            if (*p >= '0' && *p <= '9' && ((om = digits(&p, 2)) < 0 || om > 59)) return -1;
            offset = sign * (oh * 60 + om);
        }
    }
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
    if (*p) return -1;
    // The offset is subtracted to reach UTC: 10:20:30+02:00 has an offset of 120 minutes and
    // becomes 08:20:30.
    int64_t seconds = days_from_civil(year, (unsigned)month, (unsigned)day) * 86400 +
                      hour * 3600 + minute * 60 + second - offset * 60;
    // Rounds down for times before 1970, so that rest stays in 0..86399: -1 second gives day -1
    // and rest 86399, which is 23:59:59.
    int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    int64_t rest = seconds - days * 86400;
    int64_t y;
    unsigned m, d;
    civil_from_days(days, &y, &m, &d);
    // The offset can carry a valid date out of range: 9999-12-31T23:00-02:00 would fall in the
    // year 10000.
    if (y < 1 || y > 9999) return -1;
    out->year = (int32_t)y;
    out->month = (uint8_t)m;
    out->day = (uint8_t)d;
    out->hour = (uint8_t)(rest / 3600);
    out->minute = (uint8_t)(rest / 60 % 60);
    out->second = (uint8_t)(rest % 60);
    out->microsecond = (uint32_t)micro;
    return 0;
}

void prop_time_format(const PropTime &t, char *out) {
    int n = snprintf(out, PROP_TIME_TEXT, "%04d-%02u-%02uT%02u:%02u:%02u", (int)t.year,
                     (unsigned)t.month, (unsigned)t.day, (unsigned)t.hour, (unsigned)t.minute,
                     (unsigned)t.second);
    // The fraction is written only when it is not zero, and then with all six digits, padded on
    // the left.
    if (t.microsecond && n > 0 && (size_t)n < PROP_TIME_TEXT)
        n += snprintf(out + n, PROP_TIME_TEXT - (size_t)n, ".%06u", (unsigned)t.microsecond);
    // Needs room for both the Z and the terminator. A usual text takes 20 characters, or 27 with a
    // fraction.
    if (n > 0 && (size_t)n + 1 < PROP_TIME_TEXT) {
        out[n] = 'Z';
        out[n + 1] = '\0';
    }
}

void prop_time_now(PropTime *out) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t s = (int64_t)ts.tv_sec;
    // The same downward rounding as in prop_time_parse, for a clock set before 1970.
    int64_t days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
    int64_t rest = s - days * 86400;
    int64_t y;
    unsigned m, d;
    civil_from_days(days, &y, &m, &d);
    out->year = (int32_t)y;
    out->month = (uint8_t)m;
    out->day = (uint8_t)d;
    out->hour = (uint8_t)(rest / 3600);
    out->minute = (uint8_t)(rest / 60 % 60);
    out->second = (uint8_t)(rest % 60);
    // The files of the application hold whole seconds.
    out->microsecond = 0;
}

// Frees the texts but not the record itself, and zeroes it so that it can be filled or freed
// again. A new owned text in the record must be added to this list too.
void doc_properties_free(DocPropertiesRecord *p) {
    char *const texts[] = {
        p->title, p->subject, p->creator, p->keywords, p->description, p->category,
        p->last_modified_by, p->company, p->application, p->content_status, p->identifier,
        p->language, p->revision, p->version, p->last_printed, p->core_root_attrs,
        p->core_other, p->app_root_attrs, p->app_other, p->custom_root_attrs,
    };
    for (char *t : texts) free(t);
    *p = {};
}

uint8_t custom_kind_of(const char *vt_name) {
    static const struct { const char *name; uint8_t kind; } KINDS[] = {
        {"lpwstr", CUSTOM_TEXT}, {"lpstr", CUSTOM_TEXT},  {"bstr", CUSTOM_TEXT},
        {"i1", CUSTOM_INT},      {"i2", CUSTOM_INT},      {"i4", CUSTOM_INT},
        {"i8", CUSTOM_INT},      {"int", CUSTOM_INT},     {"ui1", CUSTOM_INT},
        {"ui2", CUSTOM_INT},     {"ui4", CUSTOM_INT},     {"ui8", CUSTOM_INT},
        {"uint", CUSTOM_INT},    {"r4", CUSTOM_FLOAT},    {"r8", CUSTOM_FLOAT},
        {"decimal", CUSTOM_FLOAT}, {"bool", CUSTOM_BOOL}, {"filetime", CUSTOM_TIME},
        {"date", CUSTOM_TIME},
    };
    // The match is exact, including case, and expects the name without its prefix.
    for (const auto &k : KINDS)
        if (strcmp(k.name, vt_name) == 0) return k.kind;
    return CUSTOM_OTHER;
}

// A linear search in which the first match wins; records without a name are passed over.
int64_t custom_find(const CustomProperties *c, const char *name) {
    for (uint32_t i = 0; i < c->count; i++)
        if (c->items[i].name && strcasecmp(c->items[i].name, name) == 0) return i;
    return -1;
}

int custom_set(CustomProperties *c, const char *name, const char *vt_name, const char *text) {
    // All copies are made before the list is touched, so a failure leaves it as it was. A null
    // text is stored as an empty one.
    char *n = text_copy(name), *v = text_copy(vt_name), *t = text_copy(text ? text : "");
    if (!n || !v || !t) {
        free(n);
        free(v);
        free(t);
        return -1;
    }
    int64_t at = custom_find(c, name);
    CustomPropertyRecord *r;
    if (at >= 0) {
        // An existing property keeps its position but takes the new spelling of the name, which
        // may differ in case.
        r = &c->items[at];
        free(r->name);
        free(r->vt_name);
        free(r->text);
    } else {
        if (array_reserve_one(&c->items, c->count, &c->capacity, 8) < 0) {
            free(n);
            free(v);
            free(t);
            return -1;
        }
        // The count grows only once the room is there; the lines below then set every field of the
        // new slot.
        r = &c->items[c->count++];
    }
    r->name = n;
    r->vt_name = v;
    r->text = t;
    r->kind = custom_kind_of(vt_name);
    return 0;
}

// An index past the end is ignored.
void custom_remove(CustomProperties *c, uint32_t index) {
    if (index >= c->count) return;
    CustomPropertyRecord *r = &c->items[index];
    free(r->name);
    free(r->vt_name);
    free(r->text);
    // Closes the gap and keeps the file order. The slot left behind the end still holds copies of
    // pointers that now belong to the record before it, so it must not be freed.
    memmove(r, r + 1, (size_t)(c->count - index - 1) * sizeof *r);
    c->count--;
}

// Frees the records' texts, then the array, and leaves an empty list that can be used again.
void custom_properties_free(CustomProperties *c) {
    for (uint32_t i = 0; i < c->count; i++) {
        free(c->items[i].name);
        free(c->items[i].vt_name);
        free(c->items[i].text);
    }
    free(c->items);
    *c = {};
}
