"""The saved styles part: fixed frame and defaults, and each block as the
style table holds it."""
import datetime
import re
import zipfile
import xml.etree.ElementTree as ET

import pytest

import tabrix
from model_xlsx import write_xlsx

DEFAULT_STYLES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
    '<numFmts count="1"><numFmt numFmtId="164" formatCode="YYYY-MM-DD"/></numFmts>'
    '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
    '<fills count="2"><fill><patternFill patternType="none"></patternFill></fill>'
    '<fill><patternFill patternType="gray125"></patternFill></fill></fills>'
    '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
    '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
    '<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
    '<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs>'
    '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>'
    '</styleSheet>')


def styles_xml(wb, path):
    wb.save(path)
    with zipfile.ZipFile(path) as z:
        xml = z.read("xl/styles.xml").decode("utf-8")
    ET.fromstring(xml.encode())
    return xml


def block(xml, name):
    return re.search(rf"<{name} count=\"\d+\">.*?</{name}>", xml).group(0)


def styled(**styles):
    """A workbook whose cell A1 carries the given style properties."""
    wb = tabrix.Workbook()
    ws = wb.create_sheet("S")
    ws["A1"] = 1
    for name, value in styles.items():
        setattr(ws["A1"], name, value)
    return wb


def test_new_workbook_with_a_date_writes_the_default_table(tmp_xlsx):
    wb = tabrix.Workbook()
    wb.create_sheet()["A1"] = datetime.date(2024, 1, 1)
    assert styles_xml(wb, tmp_xlsx) == DEFAULT_STYLES


@pytest.mark.parametrize("font, element", [
    (tabrix.Font(size=10.5), '<font><sz val="10.50"/></font>'),
    (tabrix.Font(size=12), '<font><sz val="12"/></font>'),
    (tabrix.Font(name="Arial & <Co>", size=9, bold=True, italic=True, underline="single",
                 color="FF0000"),
     '<font><sz val="9"/><name val="Arial &amp; &lt;Co&gt;"/><b/><i/><u val="single"/>'
     '<color rgb="FFFF0000"/></font>'),
    (tabrix.Font(name="Calibri", underline="double", color="80112233"),
     '<font><sz val="11"/><name val="Calibri"/><u val="double"/><color rgb="80112233"/></font>'),
])
def test_fonts(tmp_xlsx, font, element):
    fonts = block(styles_xml(styled(font=font), tmp_xlsx), "fonts")
    assert fonts == ('<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font>'
                     + element + "</fonts>")


@pytest.mark.parametrize("fill, element", [
    (tabrix.PatternFill("solid", "FFFF0000"),
     '<patternFill patternType="solid"><fgColor rgb="FFFF0000"/><bgColor indexed="64"/></patternFill>'),
    (tabrix.PatternFill("solid"),
     '<patternFill patternType="solid"><bgColor indexed="64"/></patternFill>'),
    (tabrix.PatternFill("darkGrid", "FF0000FF", "00FF00"),
     '<patternFill patternType="darkGrid"><fgColor rgb="FF0000FF"/><bgColor rgb="FF00FF00"/></patternFill>'),
    (tabrix.PatternFill("lightGray", None, "FF00FF00"),
     '<patternFill patternType="lightGray"><bgColor rgb="FF00FF00"/></patternFill>'),
])
def test_fills(tmp_xlsx, fill, element):
    xml = styles_xml(styled(fill=fill), tmp_xlsx)
    assert block(xml, "fills").endswith("<fill>" + element + "</fill></fills>")
    assert '<xf numFmtId="0" fontId="0" fillId="2" borderId="0" xfId="0"/>' in xml


def test_border_sides(tmp_xlsx):
    border = tabrix.Border(left=tabrix.Side("thin", "FF000000"), right=tabrix.Side("double"),
                           top=tabrix.Side(None, "FF00FF00"), bottom=tabrix.Side("dashed", "0000FF"))
    xml = styles_xml(styled(border=border), tmp_xlsx)
    assert block(xml, "borders").endswith(
        '<border><left style="thin"><color rgb="FF000000"/></left><right style="double"></right>'
        '<top/><bottom style="dashed"><color rgb="FF0000FF"/></bottom><diagonal/></border></borders>')
    assert '<xf numFmtId="0" fontId="0" fillId="0" borderId="1" xfId="0"/>' in xml


@pytest.mark.parametrize("alignment, element", [
    (tabrix.Alignment(wrap_text=1),
     '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0" applyAlignment="1">'
     '<alignment wrapText="1"/></xf>'),
    (tabrix.Alignment(horizontal="center", vertical="top", wrap_text=1, indent=2,
                      text_rotation=90, shrink_to_fit=1),
     '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0" applyAlignment="1">'
     '<alignment horizontal="center" vertical="top" wrapText="1" indent="2" textRotation="90"'
     ' shrinkToFit="1"/></xf>'),
])
def test_alignment(tmp_xlsx, alignment, element):
    xml = styles_xml(styled(alignment=alignment), tmp_xlsx)
    assert block(xml, "cellXfs").endswith(element + "</cellXfs>")


def test_number_formats_custom_listed_and_builtin_not(tmp_xlsx):
    wb = styled(number_format='0.00"<kg>"')
    wb["S"]["B1"].number_format = "0.00%"
    xml = styles_xml(wb, tmp_xlsx)
    assert block(xml, "numFmts") == (
        '<numFmts count="2"><numFmt numFmtId="164" formatCode="YYYY-MM-DD"/>'
        '<numFmt numFmtId="165" formatCode="0.00&quot;&lt;kg&gt;&quot;"/></numFmts>')
    xfs = block(xml, "cellXfs")
    assert '<xf numFmtId="165" fontId="0" fillId="0" borderId="0" xfId="0"/>' in xfs
    assert '<xf numFmtId="10" fontId="0" fillId="0" borderId="0" xfId="0"/>' in xfs


def test_loaded_cell_formats_keep_their_number_format_ids(tmp_xlsx, tmp_path):
    src = str(tmp_path / "src.xlsx")
    write_xlsx(src, '<c r="A1" s="1"><v>45292</v></c>')
    xml = styles_xml(tabrix.load_workbook(src), tmp_xlsx)
    xfs = re.findall(r'<xf numFmtId="(\d+)"', block(xml, "cellXfs"))
    assert xfs[:2] == ["0", "14"]


@pytest.mark.parametrize("rule, dxf", [
    (dict(font=tabrix.Font(size=0, bold=True)), "<dxf><font><b/></font></dxf>"),
    (dict(font=tabrix.Font(name="Arial", size=12, bold=True, italic=True, underline="single",
                           color="#9C0006")),
     '<dxf><font><b/><i/><u val="single"/><sz val="12"/><name val="Arial"/>'
     '<color rgb="FF9C0006"/></font></dxf>'),
    (dict(fill=tabrix.PatternFill("solid", "FFFFC7CE")),
     '<dxf><fill><patternFill patternType="solid"><fgColor rgb="FFFFC7CE"/></patternFill></fill></dxf>'),
    (dict(fill=tabrix.PatternFill("solid", "FFC7CE", "FFEB9C")),
     '<dxf><fill><patternFill patternType="solid"><fgColor rgb="FFFFC7CE"/>'
     '<bgColor rgb="FFFFEB9C"/></patternFill></fill></dxf>'),
    (dict(border=tabrix.Border(left=tabrix.Side("thin", "FF000000"), bottom=tabrix.Side("thick"))),
     '<dxf><border><left style="thin"><color rgb="FF000000"/></left><right/><top/>'
     '<bottom style="thick"></bottom></border></dxf>'),
])
def test_differential_formats(tmp_xlsx, rule, dxf):
    wb = tabrix.Workbook()
    ws = wb.create_sheet()
    ws.add_conditional_formatting("A1:A3", tabrix.ConditionalFormattingRule(formula="1", **rule))
    xml = styles_xml(wb, tmp_xlsx)
    assert block(xml, "dxfs") == '<dxfs count="1">' + dxf + "</dxfs>"
    assert xml.endswith("</cellStyles>" + block(xml, "dxfs") + "</styleSheet>")


def test_loaded_empty_differential_format_is_kept(tmp_xlsx, tmp_path):
    src = str(tmp_path / "src.xlsx")
    write_xlsx(src, '<c r="A1"><v>1</v></c>')
    with zipfile.ZipFile(src) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    parts["xl/styles.xml"] = parts["xl/styles.xml"].replace(
        b"</cellXfs>", b'</cellXfs><dxfs count="2"><dxf/><dxf><font><b/></font></dxf></dxfs>')
    with zipfile.ZipFile(src, "w") as z:
        for n, data in parts.items():
            z.writestr(n, data)
    xml = styles_xml(tabrix.load_workbook(src), tmp_xlsx)
    assert block(xml, "dxfs") == '<dxfs count="2"><dxf/><dxf><font><b/></font></dxf></dxfs>'


def test_loaded_diagonal_border_keeps_its_direction(tmp_xlsx, tmp_path):
    src = str(tmp_path / "src.xlsx")
    write_xlsx(src, '<c r="A1" s="2"><v>1</v></c>')
    with zipfile.ZipFile(src) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    diagonal = (b'<border diagonalUp="1" diagonalDown="true"><left/><right/><top/><bottom/>'
                b'<diagonal style="thin"><color rgb="FFFF0000"/></diagonal></border>')
    parts["xl/styles.xml"] = (parts["xl/styles.xml"]
                              .replace(b'<borders count="1">', b'<borders count="2">')
                              .replace(b"</border></borders>", b"</border>" + diagonal + b"</borders>")
                              .replace(b"</cellXfs>", b'<xf numFmtId="0" fontId="0" fillId="0" '
                                       b'borderId="1" xfId="0"/></cellXfs>'))
    with zipfile.ZipFile(src, "w") as z:
        for n, data in parts.items():
            z.writestr(n, data)
    xml = styles_xml(tabrix.load_workbook(src), tmp_xlsx)
    assert block(xml, "borders").endswith(
        '<border diagonalUp="1" diagonalDown="1"><left/><right/><top/><bottom/>'
        '<diagonal style="thin"><color rgb="FFFF0000"/></diagonal></border></borders>')
