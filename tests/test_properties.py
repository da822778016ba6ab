"""Document properties (wb.properties) and custom properties
(wb.custom_properties): read from and written to the docProps parts."""
import copy
import datetime as dt
import pickle
import time
import zipfile
import xml.etree.ElementTree as ET
from collections.abc import MutableMapping

import pytest

import tabrix
from tabrix import DocumentProperties, Workbook, load_workbook
from oracles import libreoffice_resave, needs_libreoffice
from reader_fixtures import DECL, OFFICE_DOCUMENT, PKG_REL_NS, REL_NS, basic_parts, rels, \
    write_package

UTC = dt.timezone.utc
CP = "{http://schemas.openxmlformats.org/package/2006/metadata/core-properties}"
DC = "{http://purl.org/dc/elements/1.1/}"
APP = "{http://schemas.openxmlformats.org/officeDocument/2006/extended-properties}"
VT = "{http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes}"
CORE_REL = PKG_REL_NS + "/metadata/core-properties"
APP_REL = REL_NS + "/extended-properties"
CUSTOM_REL = REL_NS + "/custom-properties"


def part(path, name):
    with zipfile.ZipFile(path) as z:
        return ET.fromstring(z.read(name))


def book():
    wb = Workbook()
    wb.create_sheet("Data")
    wb.create_sheet("Q & A")
    return wb


def test_properties_are_written_read_back_and_listed_with_the_sheets(tmp_xlsx):
    wb = book()
    p = wb.properties
    assert p == DocumentProperties()
    p.title, p.subject, p.creator = "Sales", "Q1 & Q2", "Ana"
    p.keywords, p.description, p.category = "a, b", "line 1\nline 2", "Reports"
    p.last_modified_by, p.company, p.application = "Bo", "ACME <Ltd>", "tabrix"
    p.created = dt.datetime(2020, 5, 1, 12, 0, 0, tzinfo=dt.timezone(dt.timedelta(hours=2)))
    wb.properties = p
    before = time.time()
    wb.save(tmp_xlsx)
    back = load_workbook(tmp_xlsx).properties
    assert back.created == dt.datetime(2020, 5, 1, 10, 0, 0, tzinfo=UTC)
    # modified is the time of the save, in whole seconds
    assert before - 1 <= back.modified.timestamp() <= time.time()
    assert back == DocumentProperties(
        title="Sales", subject="Q1 & Q2", creator="Ana", keywords="a, b",
        description="line 1\nline 2", category="Reports", last_modified_by="Bo",
        created=back.created, modified=back.modified, company="ACME <Ltd>",
        application="tabrix")
    core = part(tmp_xlsx, "docProps/core.xml")
    assert core.find(DC + "title").text == "Sales" and core.find(CP + "category").text == "Reports"
    app = part(tmp_xlsx, "docProps/app.xml")
    assert [e.text for e in app.iter(VT + "lpstr")] == ["Worksheets", "Data", "Q & A"]
    assert app.find(f"{APP}HeadingPairs//{VT}i4").text == "2"
    assert app.find(APP + "Company").text == "ACME <Ltd>"


def test_created_is_stamped_once_and_modified_unless_set(tmp_path):
    wb = book()
    first = str(tmp_path / "first.xlsx")
    wb.save(first)
    created = wb.properties.created
    assert created is not None and created.tzinfo is UTC and wb.properties.modified == created
    again = load_workbook(first)
    assert again.properties.created == created
    p = again.properties
    p.modified = dt.datetime(2001, 2, 3, 4, 5, 6)   # no time zone: taken as UTC
    again.properties = p
    second = str(tmp_path / "second.xlsx")
    again.save(second)
    again.save(second)
    back = load_workbook(second).properties
    assert (back.created, back.modified) == (created, dt.datetime(2001, 2, 3, 4, 5, 6, tzinfo=UTC))
    # Assigning back what was read (title changed only) lets the save stamp again.
    loaded = load_workbook(second)
    p = loaded.properties
    p.title = "x"
    loaded.properties = p
    loaded.save(second)
    assert load_workbook(second).properties.modified.year >= 2026


@pytest.mark.parametrize("attr, value, message", [
    ("title", 5, "title"),
    ("created", "2020-01-01", "created must be a datetime or None, not str"),
    ("modified", dt.date(2020, 1, 1), "modified must be a datetime or None, not datetime.date"),
])
def test_bad_property_values_are_refused(attr, value, message):
    p = DocumentProperties(title="kept")
    with pytest.raises(TypeError, match=message):
        setattr(p, attr, value)
    with pytest.raises(TypeError, match=message):
        DocumentProperties(**{attr: value})
    assert p == DocumentProperties(title="kept")


def test_properties_assignment_checks_its_value():
    wb = book()
    wb.properties = DocumentProperties(title="first")
    for bad in (None, {"title": "x"}, 5):
        with pytest.raises(TypeError, match="properties must be a DocumentProperties"):
            wb.properties = bad
    with pytest.raises(TypeError):
        del wb.properties
    far = dt.datetime(9999, 12, 31, 23, 0, tzinfo=dt.timezone(dt.timedelta(hours=-5)))
    with pytest.raises((ValueError, OverflowError)):
        wb.properties = DocumentProperties(title="second", modified=far)
    assert wb.properties.title == "first"


def test_document_properties_is_a_value():
    p = DocumentProperties(title="t", created=dt.datetime(2020, 1, 1, tzinfo=UTC))
    assert copy.deepcopy(p) == p and pickle.loads(pickle.dumps(p)) == p
    assert repr(p) == ("DocumentProperties(title='t', created=datetime.datetime(2020, 1, 1, "
                       "0, 0, tzinfo=datetime.timezone.utc))")


# ---------------------------------------------------------------- custom properties

@pytest.mark.parametrize("value, element", [
    ("text & <more>", "lpwstr"),
    ("", "lpwstr"),
    (12345, "i4"),
    (-2**31, "i4"),
    (2**40, "i8"),
    (1.25, "r8"),
    (1e-300, "r8"),
    (True, "bool"),
    (False, "bool"),
    (dt.datetime(2021, 5, 6, 7, 8, 9, tzinfo=UTC), "filetime"),
])
def test_custom_property_round_trip(tmp_xlsx, value, element):
    wb = book()
    wb.custom_properties["Prop"] = value
    wb.save(tmp_xlsx)
    [prop] = part(tmp_xlsx, "docProps/custom.xml")
    assert prop.get("name") == "Prop" and prop.get("pid") == "2"
    assert prop[0].tag == VT + element
    got = load_workbook(tmp_xlsx).custom_properties["Prop"]
    assert got == value and type(got) is type(value)


def test_custom_properties_mapping():
    wb = book()
    c = wb.custom_properties
    assert isinstance(c, MutableMapping) and isinstance(c, tabrix.CustomProperties)
    c["Owner"] = "Ana"
    c.update({"n": 1}, when=dt.datetime(2020, 1, 1))
    assert wb.custom_properties == {"Owner": "Ana", "n": 1,
                                    "when": dt.datetime(2020, 1, 1, tzinfo=UTC)}
    c["OWNER"] = "Bo"   # names compare without regard to case
    assert list(c) == ["OWNER", "n", "when"] and c["owner"] == "Bo"
    assert c.pop("n") == 1 and c.get("n", 7) == 7 and "n" not in c
    del c["when"]
    assert c.popitem() == ("OWNER", "Bo") and len(c) == 0


@pytest.mark.parametrize("key, value, error, message", [
    ("Size", dt.date(2020, 1, 1), TypeError,
     "custom property 'Size' must be a str, int, float, bool or datetime, not datetime.date"),
    ("Size", None, TypeError, "'Size' must be a str, int, float, bool or datetime, not NoneType"),
    ("Size", [1], TypeError, "not list"),
    ("Size", 2**64, ValueError, "int of 64 bits"),
    ("Size", float("nan"), ValueError, "finite float"),
    (1, "x", TypeError, "custom property name must be str, not int"),
    ("", "x", ValueError, "1 to 255 characters"),
    ("n" * 256, "x", ValueError, "1 to 255 characters"),
])
def test_bad_custom_properties_are_refused_and_nothing_is_stored(key, value, error, message):
    wb = book()
    wb.custom_properties["kept"] = 1
    with pytest.raises(error, match=message):
        wb.custom_properties[key] = value
    with pytest.raises(error, match=message):
        wb.custom_properties.update([("new", 2), (key, value)])
    assert wb.custom_properties == {"kept": 1}


# ---------------------------------------------------------------- from files

def props_package(tmp_path, core=None, app=None, custom=None):
    parts = basic_parts()
    items = [("rId1", OFFICE_DOCUMENT, "xl/workbook.xml")]
    for rid, rel, name, text in (("rId7", CORE_REL, "docProps/core.xml", core),
                                 ("rId8", APP_REL, "meta/app.xml", app),
                                 ("rId9", CUSTOM_REL, "docProps/custom.xml", custom)):
        if text is not None:
            items.append((rid, rel, "/" + name))
            parts[name] = text
    parts["_rels/.rels"] = rels(*items)
    return write_package(tmp_path / "in.xlsx", parts)


CORE = (DECL + '<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/'
        'metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" '
        'xmlns:dcterms="http://purl.org/dc/terms/" '
        'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:x="urn:extra">'
        '<dc:title>Plan</dc:title><cp:revision>7</cp:revision>'
        '<cp:contentStatus>Draft</cp:contentStatus><x:note a="1">kept &amp; <x:b/></x:note>'
        '<dcterms:created xsi:type="dcterms:W3CDTF">2019-03-04T05:06:07.5+01:30</dcterms:created>'
        '<dcterms:modified xsi:type="dcterms:W3CDTF">not a date</dcterms:modified>'
        '</cp:coreProperties>')
APP_XML = (DECL + '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/'
           'extended-properties" xmlns:vt="http://schemas.openxmlformats.org/officeDocument/'
           '2006/docPropsVTypes"><Application>Microsoft Excel</Application>'
           '<DocSecurity>0</DocSecurity><TitlesOfParts><vt:vector size="1" baseType="lpstr">'
           '<vt:lpstr>Old name</vt:lpstr></vt:vector></TitlesOfParts><Manager>Cy</Manager>'
           '<Company>ACME</Company><AppVersion>16.0300</AppVersion></Properties>')
CUSTOM = (DECL + '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/'
          'custom-properties" xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/'
          'docPropsVTypes"><property fmtid="{D5CDD505-2E9C-101B-9397-08002B2CF9AE}" pid="2" '
          'name="Money"><vt:cy>12.5000</vt:cy></property>'
          '<property pid="3" name="Count"><vt:i4>x12</vt:i4></property>'
          '<property pid="4" name="Old"><vt:lpstr>ascii</vt:lpstr></property>'
          '<property pid="5" name="Nameless value"/></Properties>')


def test_a_files_other_property_elements_are_kept(tmp_path):
    path = props_package(tmp_path, CORE, APP_XML, CUSTOM)
    wb = load_workbook(path)
    p = wb.properties
    assert (p.title, p.application, p.company, p.modified) == (
        "Plan", "Microsoft Excel", "ACME", None)
    assert p.created == dt.datetime(2019, 3, 4, 3, 36, 7, 500000, tzinfo=UTC)
    # Values their kind cannot read, and kinds without a Python type, show as text.
    assert wb.custom_properties == {"Money": "12.5000", "Count": "x12", "Old": "ascii"}
    out = str(tmp_path / "out.xlsx")
    wb["Sheet1"].title = "New name"
    wb.save(out)
    core = part(out, "docProps/core.xml")
    assert core.find(CP + "revision").text == "7" and core.find(CP + "contentStatus").text == "Draft"
    note = core.find("{urn:extra}note")
    assert note.get("a") == "1" and note.text == "kept & " and len(note) == 1
    app = part(out, "docProps/app.xml")
    assert [app.find(APP + t).text for t in ("DocSecurity", "Manager", "AppVersion")] == [
        "0", "Cy", "16.0300"]
    assert [e.text for e in app.iter(VT + "lpstr")] == ["Worksheets", "New name"]
    custom = part(out, "docProps/custom.xml")
    assert [(e.get("name"), e[0].tag, e[0].text) for e in custom] == [
        ("Money", VT + "cy", "12.5000"), ("Count", VT + "i4", "x12"), ("Old", VT + "lpstr", "ascii")]
    with zipfile.ZipFile(out) as z:
        assert "meta/app.xml" not in z.namelist()
        root = ET.fromstring(z.read("_rels/.rels"))
    assert sorted(r.get("Target") for r in root) == [
        "docProps/app.xml", "docProps/core.xml", "docProps/custom.xml", "xl/workbook.xml"]


def test_an_empty_custom_part_is_written_back(tmp_path):
    empty = CUSTOM[:CUSTOM.index("<property")] + "</Properties>"
    wb = load_workbook(props_package(tmp_path, custom=empty))
    assert len(wb.custom_properties) == 0
    out = str(tmp_path / "out.xlsx")
    wb.save(out)
    assert len(part(out, "docProps/custom.xml")) == 0


@pytest.mark.parametrize("which", ["core", "app", "custom"])
def test_a_damaged_property_part_is_left_out_with_a_warning(tmp_path, which):
    parts = {"core": CORE, "app": APP_XML, "custom": CUSTOM}
    parts[which] = parts[which][:-20]
    path = props_package(tmp_path, **parts)
    with pytest.warns(UserWarning, match="document properties it holds are left out"):
        wb = load_workbook(path)
    p = wb.properties
    assert (p.title is None) == (which == "core")
    assert (p.company is None) == (which == "app")
    assert (len(wb.custom_properties) == 0) == (which == "custom")


def test_xlsxwriter_properties_are_read(tmp_path):
    xlsxwriter = pytest.importorskip("xlsxwriter")
    path = str(tmp_path / "xw.xlsx")
    w = xlsxwriter.Workbook(path)
    w.add_worksheet("Main")
    w.set_properties({"title": "Report", "subject": "Sales", "author": "Ana",
                      "manager": "Bo", "company": "ACME", "category": "Fin",
                      "keywords": "k1, k2", "comments": "Made by XlsxWriter",
                      "status": "Final", "created": dt.datetime(2018, 1, 2, 3, 4, 5)})
    w.set_custom_property("Checked by", "Eve")
    w.set_custom_property("Date completed", dt.datetime(2016, 12, 12, 23, 0, 0))
    w.set_custom_property("Document number", 12345)
    w.set_custom_property("Reference number", 1.2345)
    w.set_custom_property("Has review", True)
    w.close()
    wb = load_workbook(path)
    p = wb.properties
    assert (p.title, p.subject, p.creator, p.company, p.category, p.keywords, p.description) == (
        "Report", "Sales", "Ana", "ACME", "Fin", "k1, k2", "Made by XlsxWriter")
    assert p.created == dt.datetime(2018, 1, 2, 3, 4, 5, tzinfo=UTC)
    assert wb.custom_properties == {
        "Checked by": "Eve", "Date completed": dt.datetime(2016, 12, 12, 23, 0, tzinfo=UTC),
        "Document number": 12345, "Reference number": 1.2345, "Has review": True}
    out = str(tmp_path / "again.xlsx")
    wb.save(out)
    assert load_workbook(out).custom_properties == wb.custom_properties
    assert part(out, "docProps/app.xml").find(APP + "Manager").text == "Bo"
    assert part(out, "docProps/core.xml").find(CP + "contentStatus").text == "Final"


def test_chart_sheets_are_listed_after_the_worksheets(tmp_path):
    xlsxwriter = pytest.importorskip("xlsxwriter")
    path = str(tmp_path / "charts.xlsx")
    w = xlsxwriter.Workbook(path)
    w.add_worksheet("Data").write_column("A1", [1, 2, 3])
    chart = w.add_chart({"type": "line"})
    chart.add_series({"values": "=Data!$A$1:$A$3"})
    w.add_chartsheet("Plot").set_chart(chart)
    w.add_worksheet("More")
    w.close()
    out = str(tmp_path / "out.xlsx")
    load_workbook(path).save(out)
    app = part(out, "docProps/app.xml")
    pairs = [e.text for e in app.find(APP + "HeadingPairs").iter() if e.tag in (VT + "lpstr", VT + "i4")]
    assert pairs == ["Worksheets", "2", "Charts", "1"]
    assert [e.text for e in app.find(APP + "TitlesOfParts").iter(VT + "lpstr")] == [
        "Data", "More", "Plot"]


@needs_libreoffice
def test_libreoffice_keeps_the_properties(tmp_path):
    wb = book()
    wb.properties = DocumentProperties(title="LO title", subject="LO subject", creator="Ana",
                                       keywords="alpha")
    wb.custom_properties.update({"Count": 3, "Note": "hello", "Done": True})
    ours = str(tmp_path / "ours.xlsx")
    wb.save(ours)
    back = load_workbook(libreoffice_resave(ours, str(tmp_path)))
    p = back.properties
    assert (p.title, p.subject, p.creator, p.keywords) == (
        "LO title", "LO subject", "Ana", "alpha")
    assert back.custom_properties["Note"] == "hello"
    assert back.custom_properties["Count"] == 3 and back.custom_properties["Done"] is True
