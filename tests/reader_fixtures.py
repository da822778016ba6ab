"""Small .xlsx packages assembled in place, one reader fault at a time."""
import zipfile

MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
WORKSHEET = REL_NS + "/worksheet"
CHARTSHEET = REL_NS + "/chartsheet"
STYLES = REL_NS + "/styles"
SHARED_STRINGS = REL_NS + "/sharedStrings"
DRAWING = REL_NS + "/drawing"
COMMENTS = REL_NS + "/comments"
HYPERLINK = REL_NS + "/hyperlink"
IMAGE = REL_NS + "/image"
CHART = REL_NS + "/chart"
OFFICE_DOCUMENT = REL_NS + "/officeDocument"

DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'


def rels(*items):
    """items: (id, type, target) or (id, type, target, mode)."""
    out = [DECL, f'<Relationships xmlns="{PKG_REL_NS}">']
    for item in items:
        rid, rtype, target = item[:3]
        mode = f' TargetMode="{item[3]}"' if len(item) > 3 else ""
        out.append(f'<Relationship Id="{rid}" Type="{rtype}" Target="{target}"{mode}/>')
    out.append("</Relationships>")
    return "".join(out)


def workbook(sheets=(("Sheet1", "rId1"),), before_sheets="", after_sheets=""):
    out = [DECL, f'<workbook xmlns="{MAIN_NS}" xmlns:r="{REL_NS}">', before_sheets, "<sheets>"]
    for i, (name, rid) in enumerate(sheets, 1):
        rid_attr = f' r:id="{rid}"' if rid else ""
        out.append(f'<sheet name="{name}" sheetId="{i}"{rid_attr}/>')
    out.append("</sheets>")
    out.append(after_sheets)
    out.append("</workbook>")
    return "".join(out)


def sheet(data="", after=""):
    return (f'{DECL}<worksheet xmlns="{MAIN_NS}" xmlns:r="{REL_NS}">'
            f"<sheetData>{data}</sheetData>{after}</worksheet>")


def sst(*items):
    body = "".join(f"<si>{item}</si>" for item in items)
    return f'{DECL}<sst xmlns="{MAIN_NS}" count="{len(items)}">{body}</sst>'


def styles(body):
    return f'{DECL}<styleSheet xmlns="{MAIN_NS}">{body}</styleSheet>'


def basic_parts(sheet_count=1, sheet_data=""):
    """A minimal package: workbook, its relationships and sheet_count sheets."""
    names = [(f"Sheet{i}", f"rId{i}") for i in range(1, sheet_count + 1)]
    parts = {
        "xl/workbook.xml": workbook(names),
        "xl/_rels/workbook.xml.rels": rels(
            *[(f"rId{i}", WORKSHEET, f"worksheets/sheet{i}.xml")
              for i in range(1, sheet_count + 1)]),
    }
    for i in range(1, sheet_count + 1):
        parts[f"xl/worksheets/sheet{i}.xml"] = sheet(sheet_data)
    return parts


def write_package(path, parts):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data.encode() if isinstance(data, str) else data)
    return str(path)
