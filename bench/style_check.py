"""Checks the font and fill of every data cell of a styled file, from the
package XML itself (python-calamine reads no styles): each cell's style
index is followed through cellXfs to its font and fill."""
import xml.etree.ElementTree as ET
import zipfile

NS = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


def _on(el):
    return el is not None and el.get("val", "1").lower() not in ("0", "false")


def _formats(styles):
    root = ET.fromstring(styles)
    fonts = []
    for f in root.iter(NS + "font"):
        name = f.find(NS + "name")
        sz = f.find(NS + "sz")
        fonts.append((name.get("val") if name is not None else None,
                      float(sz.get("val")) if sz is not None else None, _on(f.find(NS + "b"))))
    fills = []
    for f in root.iter(NS + "fill"):
        p = f.find(NS + "patternFill")
        fg = p.find(NS + "fgColor") if p is not None else None
        fills.append((p.get("patternType") if p is not None else None,
                      (fg.get("rgb") or "")[-6:].upper() if fg is not None else None))
    xfs = root.find(NS + "cellXfs")
    out = []
    for xf in (xfs if xfs is not None else []):
        font = fonts[int(xf.get("fontId", 0))] if fonts else None
        fill = fills[int(xf.get("fillId", 0))] if fills else None
        out.append((font, fill))
    return out


def check(path, rows, styles, band):
    """styles: (font name, size, bold, fill rgb) per band; band(r) for data row r."""
    with zipfile.ZipFile(path) as z:
        parts = [n for n in z.namelist() if n.startswith("xl/worksheets/sheet")]
        if len(parts) != 1 or "xl/styles.xml" not in z.namelist():
            return f"WRONG: cannot check styles (sheet parts {parts})"
        formats = _formats(z.read("xl/styles.xml"))
        want = [((n, float(s), b), ("solid", c.upper())) for n, s, b, c in styles]
        cells = wrong = 0
        first = None
        with z.open(parts[0]) as f:
            for _, el in ET.iterparse(f):
                if el.tag != NS + "c":
                    if el.tag == NS + "row":
                        el.clear()
                    continue
                ref = el.get("r", "")
                digits = "".join(ch for ch in ref if ch.isdigit())
                if not digits or int(digits) < 2:
                    continue
                r = int(digits) - 2
                cells += 1
                s = int(el.get("s", 0))
                got = formats[s] if s < len(formats) else None
                exp = want[band(r)]
                if got is None or got[0] != exp[0] or got[1] != exp[1]:
                    wrong += 1
                    if first is None:
                        first = f"{ref}: font/fill {got}, expected {exp}"
        if cells < rows:
            return f"WRONG: styles: {cells:,} data cells found, expected {rows:,} rows of them"
        if wrong:
            return f"WRONG: styles: {wrong:,} of {cells:,} cells ({first})"
        return "ok"
