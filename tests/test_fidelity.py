"""A load and a save give back the same workbook: every part of the package,
every element of the parts the model writes, and the same values and printed
pages in LibreOffice, for the interop corpus and for files XlsxWriter makes."""
import io
import zipfile

import pytest

import fidelity_support as fs

# Known faults, one entry per (file, check): "parts" (package and elements),
# "csv" (values LibreOffice reads), "pages" (what LibreOffice prints). The
# reason names the fault and the helper it belongs to. When a fault is fixed
# the strict xfail fails: remove its entry.
EXPECTED_FAULTS: dict[tuple[str, str], str] = {}

# What LibreOffice itself cannot do with a file; not faults of ours.
NO_CSV = {
    # A comment anchored at XFD1048576 makes the CSV export write every cell
    # of the sheet: minutes and gigabytes. Its pages are still compared.
    "xw_comment03.xlsx",
}

CASES = fs.case_names()


def params(check):
    out = []
    for name in CASES:
        reason = EXPECTED_FAULTS.get((name, check))
        marks = [pytest.mark.xfail(strict=True, reason=reason)] if reason else []
        out.append(pytest.param(name, marks=marks, id=name))
    return out


@pytest.fixture(scope="module")
def trips():
    """{case: (original bytes, saved bytes)}, made once for the module."""
    out = {}
    for name in CASES:
        data = fs.original_bytes(name)
        out[name] = (data, fs.round_trip(data)[0])
    return out


@pytest.fixture(scope="module")
def renderings(trips):
    if not fs.can_render():
        pytest.skip("LibreOffice or pdftoppm missing, or a sanitizer run (the plain run draws the files)")
    files = [(name, d) for name, pair in trips.items() for d in pair]
    no_csv = {fs.digest(d) for name in NO_CSV if name in trips for d in trips[name]}
    drawn = fs.render_all(files, no_csv)
    return {name: tuple(drawn[(name, fs.digest(d))] for d in pair) for name, pair in trips.items()}


@pytest.mark.parametrize("name", params("parts"))
def test_every_part_and_element_is_kept(name, trips):
    problems, _ = fs.compare_packages(*trips[name])
    assert not problems, "\n".join(problems)


@pytest.mark.parametrize("name", params("csv"))
def test_libreoffice_reads_the_same_values(name, renderings):
    orig, saved = renderings[name]
    if name in NO_CSV:
        pytest.skip("LibreOffice cannot export this file to CSV in reasonable time")
    # Where LibreOffice cannot open the original (poi_49609.xlsx: entry names
    # with backslashes), the saved file must at least open.
    assert saved.csv is not None, "LibreOffice cannot read the saved file"
    problems, _ = fs.compare_renderings(orig, saved)
    assert not problems, "\n".join(problems)


@pytest.mark.parametrize("name", params("pages"))
def test_libreoffice_prints_the_same_pages(name, renderings):
    orig, saved = renderings[name]
    assert saved.pages is not None, "LibreOffice cannot print the saved file"
    _, problems = fs.compare_renderings(orig, saved)
    assert not problems, "\n".join(problems)


# The check itself: a package compared with itself is clean, and each kind of
# damage a save could do is seen.
def rewrite(data, edit):
    src = zipfile.ZipFile(io.BytesIO(data))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for info in src.infolist():
            body = edit(info.filename, src.read(info))
            if body is not None:
                z.writestr(info.filename, body)
    return out.getvalue()


DAMAGE = [
    ("theme dropped", lambda n, b: None if n == "xl/theme/theme1.xml" else b, "theme1.xml (theme) lost"),
    ("kept part changed", lambda n, b: b + b" " if n == "xl/theme/theme1.xml" else b, "not byte-identical"),
    ("hidden sheet shown", lambda n, b: b.replace(b' state="hidden"', b"") if n == "xl/workbook.xml" else b,
     "sheets"),
    ("header lost", lambda n, b: b.replace(b"<oddHeader>", b"<oddHeader>x") if "sheet1.xml" in n else b,
     "<headerFooter> changed"),
    ("outline level lost", lambda n, b: b.replace(b' outlineLevel="2"', b"") if "sheet1.xml" in n else b,
     "row attributes"),
    ("scoped name merged", lambda n, b: b.replace(b' localSheetId="3"', b' localSheetId="0"')
     if n == "xl/workbook.xml" else b, "defined names"),
    ("theme colour made plain", lambda n, b: b.replace(b'<color theme="1"/>', b'<color rgb="FF000000"/>')
     if n == "xl/styles.xml" else b, "styles.xml"),
    ("sheet cut short", lambda n, b: b[:-40] if n == "xl/worksheets/sheet1.xml" else b, "does not parse"),
]


def test_the_check_sees_damage():
    data = fs.make_xlsxwriter_file("xwf_sheets.xlsx")
    assert fs.compare_packages(data, data)[0] == []
    for what, edit, expect in DAMAGE:
        problems, _ = fs.compare_packages(data, rewrite(data, edit))
        assert any(expect in p for p in problems), (what, problems)
    rules = fs.make_xlsxwriter_file("xwf_rules.xlsx")
    unmarked = rewrite(rules, lambda n, b: b.replace(b' mc:Ignorable="x14ac"', b"") if "sheet1.xml" in n else b)
    assert any("no longer marked ignorable" in p for p in fs.compare_packages(rules, unmarked)[0])


@pytest.mark.skipif(not fs.can_render(), reason="needs LibreOffice and pdftoppm")
def test_the_rendering_sees_damage():
    data = fs.make_xlsxwriter_file("xwf_sheets.xlsx")
    changed = rewrite(data, lambda n, b: b.replace(b"<v>1</v>", b"<v>7</v>") if "sheet1.xml" in n else b)
    found = fs.render_all([("sheets.xlsx", data), ("sheets.xlsx", changed)])
    before, after = found[("sheets.xlsx", fs.digest(data))], found[("sheets.xlsx", fs.digest(changed))]
    csv_problems, _ = fs.compare_renderings(before, after)
    assert csv_problems
    assert fs.compare_renderings(before, before) == ([], [])
