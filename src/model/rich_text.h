// Rich text: a cell's text as runs, each with a font of its own, and the
// reading aids (phonetic runs) that come with some texts.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "styles.h"

struct TextRun {
    char *text;        // owned
    FontRecord font;   // owned texts; meaningful with has_font
    // The run's properties as a file wrote them (<rPr>...</rPr>), written
    // back in place of the font so that what the font does not hold (theme
    // colours, family, scheme) is kept; null for runs made from Python.
    char *props;
    uint8_t has_font;  // 0: the run shows in the cell's font
};

struct RichText {
    TextRun *runs;
    uint32_t count;
    uint32_t capacity;
    // The rPh and phoneticPr elements as read, written after the text;
    // null = none. A text may have them without runs.
    char *phonetic;
};

RichText *rich_text_new(void);
void rich_text_free(RichText *r);
// A deep copy; null when memory runs out.
RichText *rich_text_copy(const RichText *r);
// Appends a run of text[0..n): the font (copied) when given, and the
// properties' text[0..props_n) when given. -1 when memory runs out, with
// the runs as they were.
int rich_text_add_run(RichText *r, const char *text, size_t n, const FontRecord *font,
                      const char *props, size_t props_n);
// The runs' texts joined, owned; null when memory runs out.
char *rich_text_plain(const RichText *r);
