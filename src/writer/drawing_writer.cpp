// Drawing part and its relationships: picture and chart anchors of a sheet.
#include <stdlib.h>
#include "writer.h"

namespace {

constexpr uint64_t AUTO_CHART_COLUMNS = 10;
constexpr uint64_t AUTO_CHART_ROWS = 15;

}  // namespace

// Anchor cells and offsets are never negative in a drawing.
static uint64_t non_negative(int32_t v) { return v < 0 ? 0 : (uint64_t)v; }

// Display size in EMU: the set size, else the picture's own pixels, else the
// default. Pixel sizes can be negative (a top-down BMP stores its height so),
// which still means that many pixels.
static uint64_t extent(int32_t emu, int32_t pixels) {
    if (emu) return (uint64_t)llabs((long long)emu);
    if (pixels) return (uint64_t)llabs((long long)pixels) * (uint64_t)EMU_PER_PIXEL;
    return (uint64_t)DEFAULT_IMAGE_EMU;
}

static void write_cell_marker(XmlBuffer *b, const char *tag, uint64_t col, uint64_t col_off,
                              uint64_t row, uint64_t row_off) {
    xmlbuf_append_str(b, "<xdr:");
    xmlbuf_append_str(b, tag);
    xmlbuf_append_str(b, "><xdr:col>");
    xmlbuf_append_uint(b, col);
    xmlbuf_append_str(b, "</xdr:col><xdr:colOff>");
    xmlbuf_append_uint(b, col_off);
    xmlbuf_append_str(b, "</xdr:colOff><xdr:row>");
    xmlbuf_append_uint(b, row);
    xmlbuf_append_str(b, "</xdr:row><xdr:rowOff>");
    xmlbuf_append_uint(b, row_off);
    xmlbuf_append_str(b, "</xdr:rowOff></xdr:");
    xmlbuf_append_str(b, tag);
    xmlbuf_append_str(b, ">");
}

static void write_ext(XmlBuffer *b, const char *tag, uint64_t cx, uint64_t cy) {
    xmlbuf_append_str(b, tag);
    xmlbuf_append_str(b, " cx=\"");
    xmlbuf_append_uint(b, cx);
    xmlbuf_append_str(b, "\" cy=\"");
    xmlbuf_append_uint(b, cy);
    xmlbuf_append_str(b, "\"/>");
}

static void write_picture_anchor(XmlBuffer *b, const ImageRecord *img, uint64_t i,
                                 uint32_t first_image_id) {
    uint64_t cx = extent(img->width_emu, img->pixel_width);
    uint64_t cy = extent(img->height_emu, img->pixel_height);
    xmlbuf_append_str(b, "<xdr:oneCellAnchor>");
    write_cell_marker(b, "from", non_negative(img->col), non_negative(img->col_offset),
                      non_negative(img->row), non_negative(img->row_offset));
    write_ext(b, "<xdr:ext", cx, cy);
    xmlbuf_append_str(b, "<xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"");
    xmlbuf_append_uint(b, i + 2);
    xmlbuf_append_str(b, "\" name=\"Image ");
    xmlbuf_append_uint(b, i + 1);
    xmlbuf_append_str(b, "\"/><xdr:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></xdr:cNvPicPr>"
                         "</xdr:nvPicPr><xdr:blipFill><a:blip r:embed=\"rId");
    xmlbuf_append_uint(b, first_image_id + i);
    xmlbuf_append_str(b, "\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill>"
                         "<xdr:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>");
    write_ext(b, "<a:ext", cx, cy);
    xmlbuf_append_str(b, "</a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr>"
                         "</xdr:pic><xdr:clientData/></xdr:oneCellAnchor>");
}

static void write_chart_anchor(XmlBuffer *b, const ChartRecord *chart, uint64_t j,
                               uint64_t image_count) {
    uint64_t from_col = non_negative(chart->from_col);
    uint64_t from_row = non_negative(chart->from_row);
    uint64_t to_col = chart->to_col ? non_negative(chart->to_col) : from_col + AUTO_CHART_COLUMNS;
    uint64_t to_row = chart->to_row ? non_negative(chart->to_row) : from_row + AUTO_CHART_ROWS;
    xmlbuf_append_str(b, "<xdr:twoCellAnchor>");
    write_cell_marker(b, "from", from_col, 0, from_row, 0);
    write_cell_marker(b, "to", to_col, 0, to_row, 0);
    xmlbuf_append_str(b, "<xdr:graphicFrame macro=\"\"><xdr:nvGraphicFramePr><xdr:cNvPr id=\"");
    xmlbuf_append_uint(b, j + image_count + 2);
    xmlbuf_append_str(b, "\" name=\"Chart ");
    xmlbuf_append_uint(b, j + 1);
    xmlbuf_append_str(b,
        "\"/><xdr:cNvGraphicFramePr/></xdr:nvGraphicFramePr>"
        "<xdr:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/></xdr:xfrm>"
        "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\">"
        "<c:chart xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" r:id=\"rId");
    xmlbuf_append_uint(b, j + image_count + 1);
    xmlbuf_append_str(b, "\"/></a:graphicData></a:graphic></xdr:graphicFrame>"
                         "<xdr:clientData/></xdr:twoCellAnchor>");
}

void write_drawing(XmlBuffer *b, const SheetModel *sheet, uint32_t first_image_id) {
    LIT(b, XML_DECLARATION);
    xmlbuf_append_str(b,
        "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\""
        " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
        " xmlns:r=\"" XMLNS_OFFICE_RELS "\">");
    for (uint32_t i = 0; i < sheet->image_count; i++)
        write_picture_anchor(b, sheet->images[i], i, first_image_id);
    for (uint32_t j = 0; j < sheet->chart_count; j++)
        write_chart_anchor(b, sheet->charts[j], j, sheet->image_count);
    xmlbuf_append_str(b, "</xdr:wsDr>");
}

// Ids agree with write_drawing when its first image id is 1: pictures take
// rId1..rIdI, charts follow.
void write_drawing_rels(XmlBuffer *b, const SheetModel *sheet, uint32_t image_base,
                        uint32_t chart_base) {
    LIT(b, XML_DECLARATION);
    xmlbuf_append_str(b,
        "<Relationships xmlns=\"" XMLNS_PACKAGE_RELS "\">");
    uint64_t images = sheet->image_count;
    for (uint32_t i = 0; i < sheet->image_count; i++) {
        char ext[MEDIA_EXT_SIZE];
        media_extension(sheet->images[i]->format, ext);
        xmlbuf_append_str(b, "<Relationship Id=\"rId");
        xmlbuf_append_uint(b, (uint64_t)i + 1);
        xmlbuf_append_str(b, "\" Type=\"" REL_TYPE "image\" Target=\"../media/image");
        xmlbuf_append_uint(b, (uint64_t)image_base + i);
        xmlbuf_append(b, ".", 1);
        xmlbuf_append_str(b, ext);
        xmlbuf_append_str(b, "\"/>");
    }
    for (uint32_t j = 0; j < sheet->chart_count; j++) {
        xmlbuf_append_str(b, "<Relationship Id=\"rId");
        xmlbuf_append_uint(b, j + images + 1);
        xmlbuf_append_str(b, "\" Type=\"" REL_TYPE "chart\" Target=\"../charts/chart");
        xmlbuf_append_uint(b, (uint64_t)chart_base + j);
        xmlbuf_append_str(b, ".xml\"/>");
    }
    xmlbuf_append_str(b, "</Relationships>");
}
