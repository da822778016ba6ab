// The content of one text item (a shared string's si, an inline string's
// is) as parser events come: plain texts, runs with their properties, and
// the reading aids. Shared by the shared strings and worksheet readers.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "../model/rich_text.h"
#include "../support/textbuf.h"

struct RunCollector {
    RichText *rich;      // made at the item's first run or reading aid
    TextBuf plain;       // the item's text outside runs
    TextBuf text;        // the t being read
    TextBuf props;       // the run's rPr as written
    TextBuf phonetic;    // rPh and phoneticPr as written
    TextBuf *raw;        // where elements are being copied, or null
    FontRecord font;     // the run's, as its rPr says
    uint32_t depth;      // open elements inside the item
    uint32_t raw_depth;  // open elements being copied
    uint8_t raw_open;    // the last thing copied was a start tag
    uint8_t in_run;
    uint8_t in_t;
    int failed;
};

void runs_init(RunCollector *c);
void runs_free(RunCollector *c);
// Starts a new item.
void runs_begin(RunCollector *c);
// Every element, end and text inside the item (the item's own tags aside).
void runs_start(RunCollector *c, const char *qname, const char **attrs);
void runs_end(RunCollector *c, const char *qname);
void runs_chars(RunCollector *c, const char *s, int len);
// Ends the item: its decoded text in *text and *length, and its runs (or
// reading aids) in *rich, handed over, or null for a plain text. *text
// points into the collector, valid until the next item. -1 when memory ran
// out at any point of the item, with nothing handed over.
int runs_finish(RunCollector *c, const char **text, size_t *length, RichText **rich);
