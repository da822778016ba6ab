"""Header and footer texts and manual page breaks: the value type, files
from other producers, our own round trip and what LibreOffice prints."""
import io
import os
import re
import shutil
import subprocess
import tempfile
import zipfile

import pytest

import tabrix

ALL = dict(odd_header="&L&\"Arial,Bold\"Left &CPage &P of &N", odd_footer="&C&D <&A>",
           even_header="&REven", even_footer="&LE&&F", first_header="&CFirst",
           first_footer="", different_odd_even=True, different_first=True,
           scale_with_doc=False, align_with_margins=False)


def reload(wb):
    buf = io.BytesIO()
    wb.save(buf)
    buf.seek(0)
    return tabrix.load_workbook(buf), zipfile.ZipFile(buf).read(
        "xl/worksheets/sheet1.xml").decode()


def new_sheet():
    wb = tabrix.Workbook()
    return wb, wb.create_sheet("S")


def test_header_footer_round_trips_with_its_codes_as_text():
    wb, ws = new_sheet()
    ws.header_footer = tabrix.HeaderFooter(**ALL)
    back, xml = reload(wb)
    hf = back["S"].header_footer
    assert {k: getattr(hf, k) for k in ALL} == ALL
    assert ('<headerFooter differentOddEven="1" differentFirst="1" scaleWithDoc="0" '
            'alignWithMargins="0"><oddHeader>&amp;L&amp;') in xml


def test_header_footer_is_a_copy_and_none_clears_it():
    wb, ws = new_sheet()
    hf = ws.header_footer
    assert hf == tabrix.HeaderFooter() and hf.scale_with_doc and hf.align_with_margins
    hf.odd_header = "&CChanged"
    assert ws.header_footer.odd_header is None  # not assigned back yet
    ws.header_footer = hf
    assert ws.header_footer.odd_header == "&CChanged"
    ws.header_footer = None
    _, xml = reload(wb)
    assert "headerFooter" not in xml


@pytest.mark.parametrize("value, error, text", [
    (42, TypeError, "header_footer must be a HeaderFooter object or None"),
    (tabrix.PageSetup(), TypeError, "header_footer must be a HeaderFooter object"),
])
def test_bad_header_footer_is_refused(value, error, text):
    _, ws = new_sheet()
    with pytest.raises(error, match=re.escape(text)):
        ws.header_footer = value
    with pytest.raises(TypeError):
        tabrix.HeaderFooter(odd_header=5)


def test_page_breaks_round_trip_sorted_and_unique():
    wb, ws = new_sheet()
    ws.row_breaks = [20, 10, 20]
    ws.col_breaks = (3,)
    back, xml = reload(wb)
    assert back["S"].row_breaks == [10, 20] and back["S"].col_breaks == [3]
    assert ('<rowBreaks count="2" manualBreakCount="2"><brk id="10" max="16383" man="1"/>'
            '<brk id="20" max="16383" man="1"/></rowBreaks>') in xml
    assert '<colBreaks count="1" manualBreakCount="1"><brk id="3" max="1048575" man="1"/>' in xml
    ws.row_breaks = []
    ws.col_breaks = None
    _, xml = reload(wb)
    assert "Breaks" not in xml


@pytest.mark.parametrize("attr, value, error, text", [
    ("row_breaks", [0], ValueError, "a break follows a row from 1 to 1048575, not 0"),
    ("row_breaks", [1048576], ValueError, "not 1048576"),
    ("col_breaks", [16384], ValueError, "a break follows a column from 1 to 16383"),
    ("row_breaks", ["5"], TypeError, "row_breaks must hold ints"),
    ("row_breaks", [True], TypeError, "row_breaks must hold ints"),
    ("col_breaks", 5, TypeError, "col_breaks must be a list of column numbers"),
])
def test_bad_breaks_are_refused_and_the_old_ones_stay(attr, value, error, text):
    _, ws = new_sheet()
    setattr(ws, attr, [4])
    with pytest.raises(error, match=re.escape(text)):
        setattr(ws, attr, [7] + list(value) if isinstance(value, list) else value)
    assert getattr(ws, attr) == [4]


@pytest.mark.parametrize("edit, breaks", [
    (lambda ws: ws.insert_rows(5, 3), [4, 13]),   # rows after the first break move on
    (lambda ws: ws.insert_rows(4), [5, 11]),      # the break follows its row down
    (lambda ws: ws.delete_rows(4), [9]),          # its row goes, so does the break
    (lambda ws: ws.delete_rows(1, 2), [2, 8]),
])
def test_row_edits_move_row_breaks(edit, breaks):
    _, ws = new_sheet()
    ws.row_breaks = [4, 10]
    edit(ws)
    assert ws.row_breaks == breaks


def test_xlsxwriter_headers_and_breaks_are_read(tmp_path):
    xlsxwriter = pytest.importorskip("xlsxwriter")
    path = tmp_path / "xw.xlsx"
    book = xlsxwriter.Workbook(str(path))
    ws = book.add_worksheet()
    ws.write(0, 0, 1)
    ws.set_header("&CQuarterly & more", {"scale_with_doc": False})
    ws.set_footer("&RPage &P")
    ws.set_h_pagebreaks([15, 30])
    ws.set_v_pagebreaks([4])
    book.close()
    s = tabrix.load_workbook(str(path))["Sheet1"]
    hf = s.header_footer
    assert hf.odd_header == "&CQuarterly & more" and hf.odd_footer == "&RPage &P"
    assert hf.scale_with_doc is False and hf.align_with_margins is True
    assert s.row_breaks == [15, 30] and s.col_breaks == [4]


def _pdf_pages(path):
    oracles = pytest.importorskip("oracles")
    if oracles.SOFFICE is None or not shutil.which("pdftotext"):
        pytest.skip("LibreOffice or pdftotext is not installed")
    with tempfile.TemporaryDirectory() as work:
        src = os.path.join(work, "in.xlsx")
        shutil.copy(path, src)
        oracles._soffice(["--convert-to", "pdf", "--outdir", work, src], work)
        text = subprocess.run(["pdftotext", "-layout", os.path.join(work, "in.pdf"), "-"],
                              check=True, capture_output=True, text=True).stdout
    return [p for p in text.split("\f") if p.strip()]


def test_libreoffice_prints_the_header_on_every_page_and_breaks_where_set(tmp_path):
    wb, ws = new_sheet()
    for r in range(1, 31):
        ws.cell(r, 1, f"row {r}")
    ws.header_footer = tabrix.HeaderFooter(odd_header="&CQuarterly report",
                                           odd_footer="&CPage &P of &N")
    ws.row_breaks = [10, 20]
    out = tmp_path / "hf.xlsx"
    wb.save(str(out))
    pages = _pdf_pages(out)
    assert len(pages) == 3
    for n, page in enumerate(pages, 1):
        assert "Quarterly report" in page and f"Page {n} of 3" in page
    assert "row 10" in pages[0] and "row 11" in pages[1] and "row 21" in pages[2]
