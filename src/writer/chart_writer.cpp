// Chart parts: bar, line, pie and scatter plots. Series refer to their cells
// by formula and carry empty caches; spreadsheet programs fill them on load.
// Titles, names and formulas are read back as they stand, so a literal
// _xHHHH_ in them is left alone rather than protected with _x005F_.
#include <string.h>
#include "writer.h"

namespace {

enum ChartKind {
    KIND_BAR, KIND_LINE, KIND_PIE, KIND_SCATTER, KIND_AREA, KIND_DOUGHNUT, KIND_RADAR,
    KIND_FALLBACK
};

const char NUM_CACHE[] =
    "</c:f><c:numCache><c:formatCode>General</c:formatCode><c:ptCount val=\"0\"/></c:numCache>";

const char FALLBACK_PLOT[] =
    "<c:barChart><c:barDir val=\"col\"/><c:grouping val=\"clustered\"/><c:varyColors val=\"0\"/>"
    "<c:axId val=\"1\"/><c:axId val=\"2\"/></c:barChart>"
    "<c:catAx><c:axId val=\"1\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>"
    "<c:delete val=\"0\"/><c:axPos val=\"b\"/><c:crossAx val=\"2\"/></c:catAx>"
    "<c:valAx><c:axId val=\"2\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>"
    "<c:delete val=\"0\"/><c:axPos val=\"l\"/><c:crossAx val=\"1\"/></c:valAx>";

}  // namespace

static ChartKind chart_kind(const char *type) {
    if (!type || !strcmp(type, "bar")) return KIND_BAR;
    if (!strcmp(type, "line")) return KIND_LINE;
    if (!strcmp(type, "pie")) return KIND_PIE;
    if (!strcmp(type, "scatter")) return KIND_SCATTER;
    // Kinds read from other producers' files: written with their series so
    // that loading and saving such a chart loses nothing.
    if (!strcmp(type, "area")) return KIND_AREA;
    if (!strcmp(type, "doughnut")) return KIND_DOUGHNUT;
    if (!strcmp(type, "radar")) return KIND_RADAR;
    return KIND_FALLBACK;
}

static void write_title(XmlBuffer *b, const char *text) {
    xmlbuf_append_str(b, "<c:title><c:tx><c:rich><a:bodyPr/><a:lstStyle/><a:p><a:r><a:t>");
    xmlbuf_append_escaped_literal(b, text);
    xmlbuf_append_str(b, "</a:t></a:r></a:p></c:rich></c:tx><c:overlay val=\"0\"/></c:title>");
}

static void write_val_attr(XmlBuffer *b, const char *element, const char *value) {
    xmlbuf_append_str(b, element);
    xmlbuf_append_str(b, " val=\"");
    xmlbuf_append_escaped_attr(b, value);
    xmlbuf_append_str(b, "\"/>");
}

// idx, order and the series name: a title holding "!" is a cell reference,
// anything else a literal name. A literal is the name's own value element:
// a reference with an empty formula and the name only in its cache loses
// the name in other spreadsheet programs.
static void write_series_head(XmlBuffer *b, const ChartSeries *s, uint64_t k) {
    xmlbuf_append_str(b, "<c:ser><c:idx val=\"");
    xmlbuf_append_uint(b, k);
    xmlbuf_append_str(b, "\"/><c:order val=\"");
    xmlbuf_append_uint(b, k);
    xmlbuf_append_str(b, "\"/>");
    if (!s->title) return;
    if (strchr(s->title, '!')) {
        xmlbuf_append_str(b, "<c:tx><c:strRef><c:f>");
        xmlbuf_append_escaped_literal(b, s->title);
        xmlbuf_append_str(b, "</c:f><c:strCache><c:ptCount val=\"0\"/></c:strCache></c:strRef></c:tx>");
    } else {
        xmlbuf_append_str(b, "<c:tx><c:v>");
        xmlbuf_append_escaped_literal(b, s->title);
        xmlbuf_append_str(b, "</c:v></c:tx>");
    }
}

static void write_series(XmlBuffer *b, const ChartSeries *s, uint64_t k) {
    write_series_head(b, s, k);
    if (s->categories) {
        xmlbuf_append_str(b, "<c:cat><c:strRef><c:f>");
        xmlbuf_append_escaped_literal(b, s->categories);
        xmlbuf_append_str(b, "</c:f><c:strCache><c:ptCount val=\"0\"/></c:strCache></c:strRef></c:cat>");
    }
    if (s->values) {
        xmlbuf_append_str(b, "<c:val><c:numRef><c:f>");
        xmlbuf_append_escaped_literal(b, s->values);
        xmlbuf_append_str(b, NUM_CACHE);
        xmlbuf_append_str(b, "</c:numRef></c:val>");
    }
    xmlbuf_append_str(b, "</c:ser>");
}

// Without categories the values serve as x values too, so the series still
// plots; both references are always written.
static void write_scatter_series(XmlBuffer *b, const ChartSeries *s, uint64_t k) {
    write_series_head(b, s, k);
    const char *x = s->categories ? s->categories : s->values;
    xmlbuf_append_str(b, "<c:xVal><c:numRef><c:f>");
    if (x) xmlbuf_append_escaped_literal(b, x);
    xmlbuf_append_str(b, NUM_CACHE);
    xmlbuf_append_str(b, "</c:numRef></c:xVal><c:yVal><c:numRef><c:f>");
    if (s->values) xmlbuf_append_escaped_literal(b, s->values);
    xmlbuf_append_str(b, NUM_CACHE);
    xmlbuf_append_str(b, "</c:numRef></c:yVal></c:ser>");
}

static void write_axis(XmlBuffer *b, const char *element, unsigned id, const char *pos,
                       const char *title) {
    xmlbuf_append_str(b, "<");
    xmlbuf_append_str(b, element);
    xmlbuf_append_str(b, "><c:axId val=\"");
    xmlbuf_append_uint(b, id);
    xmlbuf_append_str(b, "\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>"
                         "<c:delete val=\"0\"/><c:axPos val=\"");
    xmlbuf_append_str(b, pos);
    xmlbuf_append_str(b, "\"/>");
    if (title) write_title(b, title);
    xmlbuf_append_str(b, "<c:crossAx val=\"");
    xmlbuf_append_uint(b, id == 1 ? 2 : 1);
    xmlbuf_append_str(b, "\"/></");
    xmlbuf_append_str(b, element);
    xmlbuf_append_str(b, ">");
}

// Line and area charts know only these groupings. Every chart starts out
// "clustered", a bar grouping that would make such a part invalid.
static const char *line_grouping(const char *grouping) {
    if (grouping && (!strcmp(grouping, "standard") || !strcmp(grouping, "stacked") ||
                     !strcmp(grouping, "percentStacked")))
        return grouping;
    return "standard";
}

static void write_plot(XmlBuffer *b, const ChartRecord *chart, ChartKind kind) {
    const char *grouping = chart->grouping ? chart->grouping : "clustered";
    if (kind == KIND_LINE || kind == KIND_AREA) grouping = line_grouping(chart->grouping);
    switch (kind) {
    case KIND_BAR:
    case KIND_LINE:
        if (kind == KIND_BAR) {
            xmlbuf_append_str(b, "<c:barChart>");
            write_val_attr(b, "<c:barDir", chart->bar_dir ? chart->bar_dir : "col");
        } else {
            xmlbuf_append_str(b, "<c:lineChart>");
        }
        write_val_attr(b, "<c:grouping", grouping);
        xmlbuf_append_str(b, "<c:varyColors val=\"0\"/>");
        for (uint32_t k = 0; k < chart->series_count; k++) write_series(b, &chart->series[k], k);
        xmlbuf_append_str(b, "<c:axId val=\"1\"/><c:axId val=\"2\"/>");
        xmlbuf_append_str(b, kind == KIND_BAR ? "</c:barChart>" : "</c:lineChart>");
        write_axis(b, "c:catAx", 1, "b", chart->x_axis_title);
        write_axis(b, "c:valAx", 2, "l", chart->y_axis_title);
        break;
    case KIND_PIE:
        xmlbuf_append_str(b, "<c:pieChart><c:varyColors val=\"1\"/>");
        for (uint32_t k = 0; k < chart->series_count; k++) write_series(b, &chart->series[k], k);
        xmlbuf_append_str(b, "</c:pieChart>");
        break;
    case KIND_SCATTER:
        xmlbuf_append_str(b, "<c:scatterChart><c:scatterStyle val=\"marker\"/><c:varyColors val=\"0\"/>");
        for (uint32_t k = 0; k < chart->series_count; k++)
            write_scatter_series(b, &chart->series[k], k);
        xmlbuf_append_str(b, "<c:axId val=\"1\"/><c:axId val=\"2\"/></c:scatterChart>");
        write_axis(b, "c:valAx", 1, "b", chart->x_axis_title);
        write_axis(b, "c:valAx", 2, "l", chart->y_axis_title);
        break;
    case KIND_AREA:
    case KIND_RADAR:
        if (kind == KIND_AREA) {
            xmlbuf_append_str(b, "<c:areaChart>");
            write_val_attr(b, "<c:grouping", grouping);
        } else {
            xmlbuf_append_str(b, "<c:radarChart><c:radarStyle val=\"marker\"/>");
        }
        xmlbuf_append_str(b, "<c:varyColors val=\"0\"/>");
        for (uint32_t k = 0; k < chart->series_count; k++) write_series(b, &chart->series[k], k);
        xmlbuf_append_str(b, "<c:axId val=\"1\"/><c:axId val=\"2\"/>");
        xmlbuf_append_str(b, kind == KIND_AREA ? "</c:areaChart>" : "</c:radarChart>");
        write_axis(b, "c:catAx", 1, "b", chart->x_axis_title);
        write_axis(b, "c:valAx", 2, "l", chart->y_axis_title);
        break;
    case KIND_DOUGHNUT:
        xmlbuf_append_str(b, "<c:doughnutChart><c:varyColors val=\"1\"/>");
        for (uint32_t k = 0; k < chart->series_count; k++) write_series(b, &chart->series[k], k);
        xmlbuf_append_str(b, "<c:firstSliceAng val=\"0\"/><c:holeSize val=\"50\"/></c:doughnutChart>");
        break;
    case KIND_FALLBACK:
        xmlbuf_append_str(b, FALLBACK_PLOT);
        break;
    }
}

void write_chart(XmlBuffer *b, const ChartRecord *chart, uint32_t chart_number) {
    (void)chart_number;  // the part's name carries the number, its body does not
    LIT(b, XML_DECLARATION);
    xmlbuf_append_str(b,
        "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\""
        " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
        " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<c:chart>");
    if (chart->title) write_title(b, chart->title);
    xmlbuf_append_str(b, "<c:autoTitleDeleted val=\"0\"/><c:plotArea>");
    write_plot(b, chart, chart_kind(chart->type));
    xmlbuf_append_str(b, "</c:plotArea>");
    if (chart->show_legend) xmlbuf_append_str(b, "<c:legend><c:legendPos val=\"r\"/></c:legend>");
    xmlbuf_append_str(b, "<c:plotVisOnly val=\"1\"/></c:chart></c:chartSpace>");
}
