// The chart part: kind, titles, series references and axis titles.
#include <stdlib.h>
#include <string.h>
#include "reader.h"
#include "../support/mem.h"

enum ChartContext : uint32_t {
    CH_NONE = 0,
    CH_CHART = 1,
    CH_TITLE = 2,
    CH_TITLE_T = 3,
    CH_PLOT = 4,
    CH_SER = 5,
    CH_SER_TX = 6,
    CH_SER_TX_F = 7,
    CH_CAT = 8,
    CH_CAT_F = 9,
    CH_VAL = 10,
    CH_VAL_F = 11,
    CH_XVAL = 12,
    CH_XVAL_F = 13,
    CH_YVAL = 14,
    CH_YVAL_F = 15,
    CH_CAT_AX = 16,
    CH_CAT_AX_TITLE = 17,
    CH_CAT_AX_T = 18,
    CH_VAL_AX = 19,
    CH_VAL_AX_TITLE = 20,
    CH_VAL_AX_T = 21,
    CH_SER_TX_V = 22,   // a cached or literal series name
};

struct ChartState {
    ChartRecord *chart;
    XmlAltFilter alt;
    uint32_t context;
    uint32_t depth;       // element depth, to find the direct children of a series
    uint32_t ser_depth;   // depth of the open ser element
    uint32_t plot_depth;  // depth of plotArea
    int type_seen;
    uint32_t plot_count;  // plots met in plotArea
    int32_t title_target; // 0 chart, 1 series, 2 category axis, 3 value axis
    char *ser_title, *ser_values, *ser_categories, *ser_x_values;
    char *ser_name_value;  // first v inside the series' tx
    TextBuf formula;
    TextBuf title;
    // Value-axis titles are placed once the whole plot area is known: with a
    // category axis the value axis is the y axis; a scatter chart has two
    // value axes, told apart by their position.
    int cat_axis_seen;
    uint32_t val_axis_count;
    char val_axis_pos;           // first letter of the open value axis' axPos
    char *val_axis_title;        // title of the open value axis
    char *last_val_title;        // of any value axis
    char *horizontal_val_title;  // of a value axis along the bottom or top
    char *vertical_val_title;
    int failed;
};

static void clear_series(ChartState *s) {
    free(s->ser_title);
    free(s->ser_values);
    free(s->ser_categories);
    free(s->ser_x_values);
    free(s->ser_name_value);
    s->ser_title = s->ser_values = s->ser_categories = s->ser_x_values = nullptr;
    s->ser_name_value = nullptr;
}

// Replaces *slot by a copy of the buffer's text, or by nothing when it is empty.
static void take_text(ChartState *s, char **slot, const TextBuf *b) {
    char *copy = nullptr;
    if (b->length && !(copy = text_copy_n(b->data, b->length))) {
        s->failed = 1;
        return;
    }
    free(*slot);
    *slot = copy;
}

static void chart_start(void *user, const char *name, const char **attrs) {
    ChartState *s = (ChartState *)user;
    const char *local = xml_local_name(name);
    if (xml_alt_start(&s->alt, local)) return;
    s->depth++;
    ChartRecord *c = s->chart;
    switch (s->context) {
    case CH_NONE:
        if (strcmp(local, "chart") == 0) s->context = CH_CHART;
        break;
    case CH_CHART:
        if (strcmp(local, "title") == 0) {
            s->title_target = 0;
            textbuf_clear(&s->title);
            s->context = CH_TITLE;
        } else if (strcmp(local, "plotArea") == 0) {
            s->plot_depth = s->depth;
            s->context = CH_PLOT;
        } else if (strcmp(local, "legend") == 0) {
            c->show_legend = 1;
        }
        break;
    case CH_TITLE:
    case CH_SER_TX:
    case CH_CAT_AX_TITLE:
    case CH_VAL_AX_TITLE:
        // Rich text keeps all its runs, its paragraphs on lines of their
        // own: the title collects from its start.
        if (strcmp(local, "p") == 0) {
            if (s->title.length && textbuf_append(&s->title, "\n", 1) != 0) s->failed = 1;
        } else if (strcmp(local, "t") == 0 ||
                   (s->context != CH_SER_TX && strcmp(local, "v") == 0)) {
            // A title linked to a cell has no rich text, only the cell's
            // cached value.
            if (local[0] == 'v') textbuf_clear(&s->title);
            if (s->context == CH_SER_TX) s->title_target = 1;
            s->context = s->context == CH_TITLE       ? CH_TITLE_T
                         : s->context == CH_SER_TX    ? CH_TITLE_T
                         : s->context == CH_CAT_AX_TITLE ? CH_CAT_AX_T
                                                         : CH_VAL_AX_T;
        } else if (s->context == CH_SER_TX && strcmp(local, "f") == 0) {
            textbuf_clear(&s->formula);
            s->context = CH_SER_TX_F;
        } else if (s->context == CH_SER_TX && strcmp(local, "v") == 0) {
            textbuf_clear(&s->title);
            s->context = CH_SER_TX_V;
        }
        break;
    case CH_PLOT: {
        size_t n = strlen(local);
        if (s->depth == s->plot_depth + 1 && n > 5 && strcmp(local + n - 5, "Chart") == 0) {
            // The first plot is the chart's kind; a combination chart's
            // later plots only add their series. 3-D plots read as their flat
            // kind, other kinds by their own name (area, doughnut, radar...).
            s->plot_count++;
            if (!s->type_seen) {
                size_t k = n - 5;
                if (k > 2 && memcmp(local + k - 2, "3D", 2) == 0) k -= 2;
                char *type = text_copy_n(local, k);
                if (!type) {
                    s->failed = 1;
                } else {
                    free(c->type);
                    c->type = type;
                    s->type_seen = 1;
                }
            }
        } else if (strcmp(local, "barDir") == 0 || strcmp(local, "grouping") == 0) {
            // like the kind, these belong to the first plot
            const char *v = xml_attr(attrs, "val");
            char **slot = local[0] == 'b' ? &c->bar_dir : &c->grouping;
            if (v && s->plot_count <= 1 && text_replace(slot, v) != 0) s->failed = 1;
        } else if (strcmp(local, "ser") == 0) {
            clear_series(s);
            s->ser_depth = s->depth;
            s->context = CH_SER;
        } else if (strcmp(local, "catAx") == 0 || strcmp(local, "dateAx") == 0) {
            s->cat_axis_seen = 1;
            s->context = CH_CAT_AX;
        } else if (strcmp(local, "valAx") == 0) {
            s->val_axis_pos = 0;
            free(s->val_axis_title);
            s->val_axis_title = nullptr;
            s->context = CH_VAL_AX;
        }
        break;
    }
    case CH_SER:
        // Only the series' own children: data labels carry tx elements too.
        if (s->depth != s->ser_depth + 1) break;
        if (strcmp(local, "tx") == 0) {
            textbuf_clear(&s->title);
            s->context = CH_SER_TX;
        } else if (strcmp(local, "cat") == 0) {
            s->context = CH_CAT;
        } else if (strcmp(local, "val") == 0) {
            s->context = CH_VAL;
        } else if (strcmp(local, "xVal") == 0) {
            s->context = CH_XVAL;
        } else if (strcmp(local, "yVal") == 0) {
            s->context = CH_YVAL;
        }
        break;
    case CH_CAT:
    case CH_VAL:
    case CH_XVAL:
    case CH_YVAL:
        if (strcmp(local, "f") == 0) {
            textbuf_clear(&s->formula);
            s->context++;
        }
        break;
    case CH_CAT_AX:
        if (strcmp(local, "title") == 0) {
            s->title_target = 2;
            textbuf_clear(&s->title);
            s->context = CH_CAT_AX_TITLE;
        }
        break;
    case CH_VAL_AX:
        if (strcmp(local, "title") == 0) {
            s->title_target = 3;
            textbuf_clear(&s->title);
            s->context = CH_VAL_AX_TITLE;
        } else if (strcmp(local, "axPos") == 0) {
            const char *v = xml_attr(attrs, "val");
            if (v) s->val_axis_pos = v[0];
        }
        break;
    default:
        break;
    }
}

static void chart_end(void *user, const char *name) {
    ChartState *s = (ChartState *)user;
    const char *local = xml_local_name(name);
    if (xml_alt_end(&s->alt, local)) return;
    if (s->depth) s->depth--;
    ChartRecord *c = s->chart;
    switch (s->context) {
    case CH_CHART:
        if (strcmp(local, "chart") == 0) s->context = CH_NONE;
        break;
    case CH_TITLE:
        if (strcmp(local, "title") == 0) s->context = CH_CHART;
        break;
    case CH_TITLE_T:
        if (strcmp(local, "t") == 0 || strcmp(local, "v") == 0) {
            if (s->title_target == 1) {
                take_text(s, &s->ser_title, &s->title);
                s->context = CH_SER_TX;
            } else {
                take_text(s, &c->title, &s->title);
                s->context = CH_TITLE;
            }
        }
        break;
    case CH_PLOT:
        if (strcmp(local, "plotArea") == 0) s->context = CH_CHART;
        break;
    case CH_SER:
        if (strcmp(local, "ser") == 0 && s->depth + 1 == s->ser_depth) {
            // A scatter series plots against its x values; without
            // categories they stand in for them, so a saved copy keeps them.
            const char *categories = s->ser_categories ? s->ser_categories : s->ser_x_values;
            // A literal name has no reference, only its value (our own
            // files write it as an empty reference with one cached point).
            const char *title = s->ser_title ? s->ser_title : s->ser_name_value;
            if (chart_add_series(c, title, s->ser_values, categories) != 0) s->failed = 1;
            clear_series(s);
            s->context = CH_PLOT;
        }
        break;
    case CH_SER_TX:
    case CH_CAT:
    case CH_VAL:
    case CH_XVAL:
    case CH_YVAL:
        if (s->depth == s->ser_depth &&
            (strcmp(local, "tx") == 0 || strcmp(local, "cat") == 0 || strcmp(local, "val") == 0 ||
             strcmp(local, "xVal") == 0 || strcmp(local, "yVal") == 0))
            s->context = CH_SER;
        break;
    case CH_SER_TX_F:
    case CH_CAT_F:
    case CH_VAL_F:
    case CH_XVAL_F:
    case CH_YVAL_F:
        if (strcmp(local, "f") == 0) {
            char **slot = s->context == CH_SER_TX_F ? &s->ser_title
                          : s->context == CH_CAT_F  ? &s->ser_categories
                          : s->context == CH_XVAL_F ? &s->ser_x_values
                                                    : &s->ser_values;
            take_text(s, slot, &s->formula);
            s->context--;
        }
        break;
    case CH_SER_TX_V:
        if (strcmp(local, "v") == 0) {
            if (!s->ser_name_value) take_text(s, &s->ser_name_value, &s->title);
            s->context = CH_SER_TX;
        }
        break;
    case CH_CAT_AX:
        if (strcmp(local, "catAx") == 0 || strcmp(local, "dateAx") == 0) s->context = CH_PLOT;
        break;
    case CH_VAL_AX:
        if (strcmp(local, "valAx") == 0) {
            int horizontal = s->val_axis_pos ? s->val_axis_pos == 'b' || s->val_axis_pos == 't'
                                             : s->val_axis_count == 0;
            s->val_axis_count++;
            if (s->val_axis_title) {
                char **slot = horizontal ? &s->horizontal_val_title : &s->vertical_val_title;
                if (text_replace(slot, s->val_axis_title) != 0 ||
                    text_replace(&s->last_val_title, s->val_axis_title) != 0)
                    s->failed = 1;
                free(s->val_axis_title);
                s->val_axis_title = nullptr;
            }
            s->context = CH_PLOT;
        }
        break;
    case CH_CAT_AX_TITLE:
    case CH_VAL_AX_TITLE:
        if (strcmp(local, "title") == 0) s->context--;
        break;
    case CH_CAT_AX_T:
    case CH_VAL_AX_T:
        if (strcmp(local, "t") == 0 || strcmp(local, "v") == 0) {
            take_text(s, s->context == CH_CAT_AX_T ? &c->x_axis_title : &s->val_axis_title,
                      &s->title);
            s->context--;
        }
        break;
    default:
        break;
    }
}

static void chart_chars(void *user, const char *data, int len) {
    ChartState *s = (ChartState *)user;
    if (s->alt.skip_depth) return;
    TextBuf *b = nullptr;
    switch (s->context) {
    case CH_SER_TX_F:
    case CH_CAT_F:
    case CH_VAL_F:
    case CH_XVAL_F:
    case CH_YVAL_F:
        b = &s->formula;
        break;
    case CH_TITLE_T:
    case CH_CAT_AX_T:
    case CH_VAL_AX_T:
    case CH_SER_TX_V:
        b = &s->title;
        break;
    default:
        return;
    }
    if (textbuf_append(b, data, (size_t)len) != 0) s->failed = 1;
}

ChartRecord *parse_chart(const char *data, size_t size, XmlFailure *failure) {
    ChartRecord *chart = chart_record_new("bar");
    if (!chart) {
        xml_finish(-1, 1, failure);
        return nullptr;
    }
    // The record's default legend is for charts made in code; a chart read
    // from a file has one only when its part says so.
    chart->show_legend = 0;
    ChartState s = {};
    s.chart = chart;
    int rc = xml_parse(data, size, &s, chart_start, chart_end, chart_chars, failure);
    if (s.cat_axis_seen) {
        if (s.last_val_title && text_replace(&chart->y_axis_title, s.last_val_title) != 0)
            s.failed = 1;
    } else {
        if (s.horizontal_val_title &&
            text_replace(&chart->x_axis_title, s.horizontal_val_title) != 0)
            s.failed = 1;
        if (s.vertical_val_title && text_replace(&chart->y_axis_title, s.vertical_val_title) != 0)
            s.failed = 1;
    }
    free(s.val_axis_title);
    free(s.last_val_title);
    free(s.horizontal_val_title);
    free(s.vertical_val_title);
    clear_series(&s);
    textbuf_free(&s.formula);
    textbuf_free(&s.title);
    if (xml_finish(rc, s.failed, failure) != 0) {
        chart_record_free(chart);
        return nullptr;
    }
    return chart;
}

int chart_keep_part(ChartRecord *chart, const char *data, size_t size) {
    ChartKeep *k = (ChartKeep *)calloc(1, sizeof *k);
    if (!k) return -1;
    k->part = (char *)malloc(size ? size : 1);
    k->loaded = chart_record_copy(chart);
    if (!k->part || !k->loaded) {
        chart_keep_free(k);
        free(k);
        return -1;
    }
    memcpy(k->part, data, size);
    k->size = size;
    chart_keep_free(chart->kept);
    free(chart->kept);
    chart->kept = k;
    return 0;
}
