// Chart parts: bar, line, pie and scatter plots. Series refer to their cells
// by formula and carry caches of what those cells hold, so that programs
// that draw from the caches alone show the data. Colours are given outright
// rather than through the theme: a workbook made in code has no theme part,
// and without one other programs draw the series without any fill.
// Titles, names and formulas are read back as they stand, so a literal
// _xHHHH_ in them is left alone rather than protected with _x005F_.
#include <string.h>
#include "chart_data.h"
#include "writer.h"

namespace {

// One value per plot layout. A new kind needs both a mapping in chart_kind and a case in
// write_plot; without the case the plot area would come out empty.
enum ChartKind {
    KIND_BAR, KIND_LINE, KIND_PIE, KIND_SCATTER, KIND_AREA, KIND_DOUGHNUT, KIND_RADAR,
    KIND_FALLBACK
};

// Where the series' references are resolved: the workbook's cells, and the
// sheet a reference without a sheet name means.
struct ChartSource {
    const WorkbookModel *wb;
    const SheetModel *host;
};

// The accent colours of the application's default theme, in series order.
const char *const SERIES_COLOURS[] = {"4F81BD", "C0504D", "9BBB59", "8064A2", "4BACC6", "F79646"};
constexpr uint32_t SERIES_COLOUR_COUNT = sizeof SERIES_COLOURS / sizeof SERIES_COLOURS[0];
// Slices of a pie beyond this many share the palette's colours without a
// point element each.
constexpr uint64_t MAX_COLOURED_POINTS = 256;

// A bar plot with no series but with both axes, so that the axis ids 1 and 2 it names are defined.
const char FALLBACK_PLOT[] =
    "<c:barChart><c:barDir val=\"col\"/><c:grouping val=\"clustered\"/><c:varyColors val=\"0\"/>"
    "<c:axId val=\"1\"/><c:axId val=\"2\"/></c:barChart>"
    "<c:catAx><c:axId val=\"1\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>"
    "<c:delete val=\"0\"/><c:axPos val=\"b\"/><c:crossAx val=\"2\"/></c:catAx>"
    "<c:valAx><c:axId val=\"2\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>"
    "<c:delete val=\"0\"/><c:axPos val=\"l\"/><c:crossAx val=\"1\"/></c:valAx>";

const char CHART_SPACE_LOOK[] =
    "<c:spPr><a:solidFill><a:srgbClr val=\"FFFFFF\"/></a:solidFill>"
    "<a:ln w=\"9525\"><a:solidFill><a:srgbClr val=\"BFBFBF\"/></a:solidFill></a:ln></c:spPr>";

}  // namespace

// A missing type counts as a bar chart. The comparison is exact, so "Bar" is not "bar" and ends as
// KIND_FALLBACK.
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

// Serves chart and axis titles alike. Callers test for a null text first, because an absent title
// means no c:title element at all.
static void write_title(XmlBuffer *b, const char *text) {
    xmlbuf_append_str(b, "<c:title><c:tx><c:rich><a:bodyPr/><a:lstStyle/><a:p><a:r><a:t>");
    xmlbuf_append_escaped_literal(b, text);
    xmlbuf_append_str(b, "</a:t></a:r></a:p></c:rich></c:tx><c:overlay val=\"0\"/></c:title>");
}

// The element comes with its opening bracket but without an end: "<c:grouping" and "stacked" give
// a c:grouping element whose val is "stacked". The value is escaped because it can come straight
// from the record.
static void write_val_attr(XmlBuffer *b, const char *element, const char *value) {
    xmlbuf_append_str(b, element);
    xmlbuf_append_str(b, " val=\"");
    xmlbuf_append_escaped_attr(b, value);
    xmlbuf_append_str(b, "\"/>");
}

// A reference with its cache: the cells it names, read now. A reference
// that names no cells of this workbook keeps an empty cache.
static void write_ref(XmlBuffer *b, const ChartSource *src, const char *ref, int numbers) {
    ChartData d = {};
    int rc = chart_data_read(&d, src->wb, src->host, ref);
    if (rc < 0) b->failed = 1;  // the save reports it as running out of memory
    xmlbuf_append_str(b, numbers ? "<c:numRef><c:f>" : "<c:strRef><c:f>");
    if (ref) xmlbuf_append_escaped_literal(b, ref);
    xmlbuf_append_str(b, "</c:f>");
    if (numbers)
        write_num_cache(b, &d);
    else
        write_str_cache(b, &d);
    xmlbuf_append_str(b, numbers ? "</c:numRef>" : "</c:strRef>");
    chart_data_free(&d);
}

// Categories and x values are numbers when their first cell holds one (a
// date axis needs them so), else texts.
static void write_axis_ref(XmlBuffer *b, const ChartSource *src, const char *ref) {
    ChartData d = {};
    int rc = chart_data_read(&d, src->wb, src->host, ref);
    if (rc < 0) b->failed = 1;
    int numbers = rc == 0 && d.numeric;
    chart_data_free(&d);
    write_ref(b, src, ref, numbers);
}

static void write_solid_fill(XmlBuffer *b, const char *rgb) {
    xmlbuf_append_str(b, "<a:solidFill><a:srgbClr val=\"");
    xmlbuf_append_str(b, rgb);
    xmlbuf_append_str(b, "\"/></a:solidFill>");
}

// How a series is drawn: filled areas, lines, or markers alone.
enum SeriesLook { LOOK_FILL, LOOK_LINE, LOOK_MARKERS };

static void write_series_look(XmlBuffer *b, SeriesLook look, const char *rgb) {
    xmlbuf_append_str(b, "<c:spPr>");
    if (look == LOOK_FILL) {
        write_solid_fill(b, rgb);
    } else if (look == LOOK_LINE) {
        xmlbuf_append_str(b, "<a:ln w=\"28575\" cap=\"rnd\">");
        write_solid_fill(b, rgb);
        xmlbuf_append_str(b, "<a:round/></a:ln>");
    } else {
        xmlbuf_append_str(b, "<a:ln w=\"28575\"><a:noFill/></a:ln>");
    }
    xmlbuf_append_str(b, "</c:spPr>");
    if (look == LOOK_FILL) return;
    xmlbuf_append_str(b, "<c:marker><c:symbol val=\"");
    xmlbuf_append_str(b, look == LOOK_MARKERS ? "circle" : "none");
    xmlbuf_append_str(b, "\"/>");
    if (look == LOOK_MARKERS) {
        xmlbuf_append_str(b, "<c:size val=\"6\"/><c:spPr>");
        write_solid_fill(b, rgb);
        xmlbuf_append_str(b, "<a:ln w=\"9525\">");
        write_solid_fill(b, rgb);
        xmlbuf_append_str(b, "</a:ln></c:spPr>");
    }
    xmlbuf_append_str(b, "</c:marker>");
}

// idx, order, the series name and its look: a title holding "!" is a cell
// reference, anything else a literal name. A literal is the name's own
// value element: a reference with an empty formula and the name only in
// its cache loses the name in other spreadsheet programs.
static void write_series_head(XmlBuffer *b, const ChartSource *src, const ChartSeries *s,
                              uint64_t k, SeriesLook look) {
    xmlbuf_append_str(b, "<c:ser><c:idx val=\"");
    xmlbuf_append_uint(b, k);
    xmlbuf_append_str(b, "\"/><c:order val=\"");
    xmlbuf_append_uint(b, k);
    xmlbuf_append_str(b, "\"/>");
    if (s->title && strchr(s->title, '!')) {
        xmlbuf_append_str(b, "<c:tx>");
        write_ref(b, src, s->title, 0);
        xmlbuf_append_str(b, "</c:tx>");
    } else if (s->title) {
        xmlbuf_append_str(b, "<c:tx><c:v>");
        xmlbuf_append_escaped_literal(b, s->title);
        xmlbuf_append_str(b, "</c:v></c:tx>");
    }
    write_series_look(b, look, SERIES_COLOURS[k % SERIES_COLOUR_COUNT]);
}

// Each slice of a pie or doughnut its own colour, one per category.
static void write_point_colours(XmlBuffer *b, const ChartSource *src, const ChartSeries *s) {
    ChartData d = {};
    if (chart_data_read(&d, src->wb, src->host, s->values ? s->values : s->categories) < 0)
        b->failed = 1;
    uint64_t n = d.count < MAX_COLOURED_POINTS ? d.count : MAX_COLOURED_POINTS;
    chart_data_free(&d);
    for (uint64_t i = 0; i < n; i++) {
        xmlbuf_append_str(b, "<c:dPt><c:idx val=\"");
        xmlbuf_append_uint(b, i);
        xmlbuf_append_str(b, "\"/><c:bubble3D val=\"0\"/><c:spPr>");
        write_solid_fill(b, SERIES_COLOURS[i % SERIES_COLOUR_COUNT]);
        xmlbuf_append_str(b, "<a:ln w=\"9525\">");
        write_solid_fill(b, "FFFFFF");
        xmlbuf_append_str(b, "</a:ln></c:spPr></c:dPt>");
    }
}

static void write_series(XmlBuffer *b, const ChartSource *src, const ChartSeries *s, uint64_t k,
                         ChartKind kind) {
    SeriesLook look = kind == KIND_LINE || kind == KIND_RADAR ? LOOK_LINE : LOOK_FILL;
    write_series_head(b, src, s, k, look);
    if (kind == KIND_BAR) xmlbuf_append_str(b, "<c:invertIfNegative val=\"0\"/>");
    if (kind == KIND_PIE || kind == KIND_DOUGHNUT) write_point_colours(b, src, s);
    if (s->categories) {
        xmlbuf_append_str(b, "<c:cat>");
        write_axis_ref(b, src, s->categories);
        xmlbuf_append_str(b, "</c:cat>");
    }
    if (s->values) {
        xmlbuf_append_str(b, "<c:val>");
        write_ref(b, src, s->values, 1);
        xmlbuf_append_str(b, "</c:val>");
    }
    if (kind == KIND_LINE) xmlbuf_append_str(b, "<c:smooth val=\"0\"/>");
    xmlbuf_append_str(b, "</c:ser>");
}

// Without categories the values serve as x values too, so the series still
// plots; both references are always written.
static void write_scatter_series(XmlBuffer *b, const ChartSource *src, const ChartSeries *s,
                                 uint64_t k) {
    write_series_head(b, src, s, k, LOOK_MARKERS);
    xmlbuf_append_str(b, "<c:xVal>");
    write_axis_ref(b, src, s->categories ? s->categories : s->values);
    xmlbuf_append_str(b, "</c:xVal><c:yVal>");
    write_ref(b, src, s->values, 1);
    xmlbuf_append_str(b, "</c:yVal><c:smooth val=\"0\"/></c:ser>");
}

// The id must be 1 or 2, the pair that write_plot lists inside the plot element; an axis with
// another id would belong to no plot. The element name is used for the opening and the closing
// tag, so it is passed without brackets.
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
    // The schema wants the title after axPos and before crossAx, so it cannot move to either end
    // of the axis.
    if (title) write_title(b, title);
    xmlbuf_append_str(b, "<c:crossAx val=\"");
    // Each axis names the other as the one it crosses: 1 gives 2, and 2 gives 1.
    xmlbuf_append_uint(b, id == 1 ? 2 : 1);
    xmlbuf_append_str(b, "\"/></");
    xmlbuf_append_str(b, element);
    xmlbuf_append_str(b, ">");
}

// Line and area charts know only these groupings. Every chart starts out
// "clustered", a bar grouping that would make such a part invalid.
static const char *line_grouping(const char *grouping) {
    // Returns the caller's own pointer or a string constant, so there is nothing to free. A null
    // or "clustered" grouping becomes "standard", while "stacked" passes through.
    if (grouping && (!strcmp(grouping, "standard") || !strcmp(grouping, "stacked") ||
                     !strcmp(grouping, "percentStacked")))
        return grouping;
    return "standard";
}

static void write_plot(XmlBuffer *b, const ChartSource *src, const ChartRecord *chart,
                       ChartKind kind) {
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
        for (uint32_t k = 0; k < chart->series_count; k++)
            write_series(b, src, &chart->series[k], k, kind);
        xmlbuf_append_str(b, "<c:axId val=\"1\"/><c:axId val=\"2\"/>");
        xmlbuf_append_str(b, kind == KIND_BAR ? "</c:barChart>" : "</c:lineChart>");
        write_axis(b, "c:catAx", 1, "b", chart->x_axis_title);
        write_axis(b, "c:valAx", 2, "l", chart->y_axis_title);
        break;
    case KIND_PIE:
        xmlbuf_append_str(b, "<c:pieChart><c:varyColors val=\"1\"/>");
        for (uint32_t k = 0; k < chart->series_count; k++)
            write_series(b, src, &chart->series[k], k, kind);
        xmlbuf_append_str(b, "</c:pieChart>");
        break;
    case KIND_SCATTER:
        xmlbuf_append_str(b, "<c:scatterChart><c:scatterStyle val=\"marker\"/><c:varyColors val=\"0\"/>");
        for (uint32_t k = 0; k < chart->series_count; k++)
            write_scatter_series(b, src, &chart->series[k], k);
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
        for (uint32_t k = 0; k < chart->series_count; k++)
            write_series(b, src, &chart->series[k], k, kind);
        xmlbuf_append_str(b, "<c:axId val=\"1\"/><c:axId val=\"2\"/>");
        xmlbuf_append_str(b, kind == KIND_AREA ? "</c:areaChart>" : "</c:radarChart>");
        write_axis(b, "c:catAx", 1, "b", chart->x_axis_title);
        write_axis(b, "c:valAx", 2, "l", chart->y_axis_title);
        break;
    case KIND_DOUGHNUT:
        xmlbuf_append_str(b, "<c:doughnutChart><c:varyColors val=\"1\"/>");
        for (uint32_t k = 0; k < chart->series_count; k++)
            write_series(b, src, &chart->series[k], k, kind);
        xmlbuf_append_str(b, "<c:firstSliceAng val=\"0\"/><c:holeSize val=\"50\"/></c:doughnutChart>");
        break;
    case KIND_FALLBACK:
        xmlbuf_append_str(b, FALLBACK_PLOT);
        break;
    }
}

void write_chart(XmlBuffer *b, const ChartRecord *chart, const WorkbookModel *wb,
                 const SheetModel *host) {
    ChartSource src = {wb, host};
    LIT(b, XML_DECLARATION);
    xmlbuf_append_str(b,
        "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\""
        " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
        " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<c:chart>");
    if (chart->title) write_title(b, chart->title);
    xmlbuf_append_str(b, "<c:autoTitleDeleted val=\"0\"/><c:plotArea>");
    write_plot(b, &src, chart, chart_kind(chart->type));
    xmlbuf_append_str(b, "</c:plotArea>");
    if (chart->show_legend) xmlbuf_append_str(b, "<c:legend><c:legendPos val=\"r\"/></c:legend>");
    xmlbuf_append_str(b, "<c:plotVisOnly val=\"1\"/></c:chart>");
    LIT(b, CHART_SPACE_LOOK);
    xmlbuf_append_str(b, "</c:chartSpace>");
}
