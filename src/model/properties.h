// Document properties: the core properties (title, author, dates), the
// application's properties (company, application, the sheet list) and the
// user's custom properties, as the package's docProps parts hold them.
#pragma once
#include <stddef.h>
#include <stdint.h>

// A moment in UTC, to the microsecond; zero-filled is "not set".
struct PropTime {
    int32_t year;  // 1..9999 once set
    uint8_t month, day, hour, minute, second;
    uint32_t microsecond;
};

inline bool prop_time_set(const PropTime &t) { return t.year != 0; }

// Parses a W3C date-time ("2024-05-01T10:20:30Z", "2024-05-01T10:20:30.5+02:00",
// "2024-05-01", "2024") into UTC; 0, or -1 when the text is none.
int prop_time_parse(const char *text, PropTime *out);
// "2024-05-01T10:20:30Z" (with ".ffffff" when there are microseconds) into
// out, which holds at least PROP_TIME_TEXT bytes.
constexpr size_t PROP_TIME_TEXT = 40;
void prop_time_format(const PropTime &t, char *out);
// The current time.
void prop_time_now(PropTime *out);

// Every text is owned, null when absent.
struct DocPropertiesRecord {
    char *title;
    char *subject;
    char *creator;
    char *keywords;
    char *description;
    char *category;
    char *last_modified_by;
    char *company;
    char *application;
    PropTime created;
    PropTime modified;
    // Nonzero once modified was set from Python: the save then keeps it
    // instead of writing the time of the save.
    uint8_t modified_by_user;
    // The core properties the Python type does not show, kept as read.
    char *content_status;
    char *identifier;
    char *language;
    char *revision;
    char *version;
    char *last_printed;
    // What a loaded file's parts held beyond the model, as written: the
    // root element's attributes (namespace declarations, with the leading
    // space) and the other children, so that a save writes them back.
    char *core_root_attrs;
    char *core_other;
    char *app_root_attrs;
    char *app_other;
    char *custom_root_attrs;
    // The file had a custom part: the save writes one back even when empty.
    uint8_t had_custom_part;
};

// The value types a custom property takes; what another type holds is
// kept as its text under its own element (vt_name).
enum CustomKind : uint8_t {
    CUSTOM_TEXT,
    CUSTOM_INT,
    CUSTOM_FLOAT,
    CUSTOM_BOOL,
    CUSTOM_TIME,
    CUSTOM_OTHER,
};

struct CustomPropertyRecord {
    char *name;
    char *vt_name;  // the value's element without its prefix ("lpwstr", "i4", ...)
    char *text;     // the value as the element holds it
    uint8_t kind;   // a CustomKind
};

struct CustomProperties {
    CustomPropertyRecord *items;  // in file order
    uint32_t count;
    uint32_t capacity;
};

void doc_properties_free(DocPropertiesRecord *p);

// The kind the value element's local name stands for.
uint8_t custom_kind_of(const char *vt_name);
// Names compare without regard to ASCII case; the position, or -1.
int64_t custom_find(const CustomProperties *c, const char *name);
// Sets (or adds at the end) the property; the texts are copied. 0, or -1
// when memory runs out, with nothing changed.
int custom_set(CustomProperties *c, const char *name, const char *vt_name, const char *text);
void custom_remove(CustomProperties *c, uint32_t index);
void custom_properties_free(CustomProperties *c);
