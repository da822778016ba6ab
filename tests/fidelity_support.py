"""What a load and a save must keep of a workbook, measured two ways.

compare_packages() walks the original package and the saved one side by side
from the root relationships, pairs every part with the part that takes its
place, and lists what went missing: parts, content types, bytes of the parts
the model does not write, and the elements and attributes of the sheet,
workbook, styles and string parts that the model writes itself.

render_all() lets LibreOffice draw a batch of files (CSV of every sheet and
the printed pages, rasterised by pdftoppm), one soffice process per output
kind, each file drawn once per run however often it is asked for.
"""
import collections
import csv
import glob
import hashlib
import io
import math
import os
import posixpath
import re
import shutil
import signal
import subprocess
import tempfile
import zipfile
from concurrent.futures import ThreadPoolExecutor
import xml.etree.ElementTree as ET

CORPUS = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", "shared", "corpus"))

R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
CT_NS = "http://schemas.openxmlformats.org/package/2006/content-types"
MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
MC_NS = "http://schemas.openxmlformats.org/markup-compatibility/2006"

CT_PREFIX = "application/vnd.openxmlformats-officedocument."
WORKBOOK_TYPES = {
    CT_PREFIX + "spreadsheetml.sheet.main+xml",
    CT_PREFIX + "spreadsheetml.template.main+xml",
    "application/vnd.ms-excel.sheet.macroEnabled.main+xml",
    "application/vnd.ms-excel.template.macroEnabled.main+xml",
}
WORKSHEET_TYPE = CT_PREFIX + "spreadsheetml.worksheet+xml"
STYLES_TYPE = CT_PREFIX + "spreadsheetml.styles+xml"
SST_TYPE = CT_PREFIX + "spreadsheetml.sharedStrings+xml"
# Parts the model reads and writes itself: these may be written differently
# as long as they say the same. Every other part must come back byte for byte.
MODEL_TYPES = WORKBOOK_TYPES | {
    WORKSHEET_TYPE, STYLES_TYPE, SST_TYPE,
    CT_PREFIX + "spreadsheetml.comments+xml",
    CT_PREFIX + "vmlDrawing",
    CT_PREFIX + "drawing+xml",
    CT_PREFIX + "spreadsheetml.table+xml",
    "application/vnd.openxmlformats-package.core-properties+xml",
    CT_PREFIX + "extended-properties+xml",
    CT_PREFIX + "custom-properties+xml",
}
# The calculation chain may be left out on save (it is rebuilt on load).
MAY_DROP_TYPES = {CT_PREFIX + "spreadsheetml.calcChain+xml"}


def q(tag, ns=MAIN_NS):
    return "{%s}%s" % (ns, tag)


def local(tag):
    return tag.rsplit("}", 1)[-1]


# ----------------------------------------------------------------- packages

Rel = collections.namedtuple("Rel", "id type target external")


class Package:
    """The parts of an .xlsx package by name (leading "/", compared without
    regard to case, "\\" read as "/"), their content types and relationships."""

    def __init__(self, source):
        with zipfile.ZipFile(source if not isinstance(source, bytes) else io.BytesIO(source)) as z:
            self.parts = {}
            self.names = {}
            for info in z.infolist():
                if info.is_dir():
                    continue
                name = "/" + info.filename.replace("\\", "/").lstrip("/")
                key = name.lower()
                self.parts[key] = z.read(info)
                self.names[key] = name
        self.defaults, self.overrides = {}, {}
        ct = self.parts.get("/[content_types].xml")
        if ct is not None:
            for el in ET.fromstring(ct):
                if local(el.tag) == "Default":
                    self.defaults[el.get("Extension", "").lower()] = el.get("ContentType")
                elif local(el.tag) == "Override":
                    self.overrides[el.get("PartName", "").lower()] = el.get("ContentType")
        self._rels = {}
        self._trees = {}

    def content_type(self, key):
        if key in self.overrides:
            return self.overrides[key]
        return self.defaults.get(posixpath.splitext(key)[1][1:], None)

    def rels(self, key):
        """Relationships of a part ("" for the package root), in file order."""
        if key in self._rels:
            return self._rels[key]
        folder, base = posixpath.split(key)
        data = self.parts.get(posixpath.join(folder or "/", "_rels", base + ".rels"))
        out = []
        if data is not None:
            for el in ET.fromstring(data):
                target = el.get("Target", "")
                external = el.get("TargetMode") == "External"
                if not external:
                    if target.startswith("/"):
                        target = target.lower()
                    else:
                        target = posixpath.normpath(posixpath.join(folder or "/", target.replace("\\", "/"))).lower()
                out.append(Rel(el.get("Id"), el.get("Type"), target, external))
        self._rels[key] = out
        return out

    def tree(self, key):
        if key not in self._trees:
            try:
                self._trees[key] = ET.fromstring(self.parts[key])
            except (ET.ParseError, KeyError):
                self._trees[key] = None
        return self._trees[key]

    def rel_order(self, key):
        """The part's relationships, those its XML points at in the order it
        points at them first, then the others in file order."""
        rels = self.rels(key)
        ids = {r.id: r for r in rels}
        seen = []
        root = self.tree(key) if key and key.endswith((".xml", ".vml")) else None
        if root is not None:
            for el in root.iter():
                for value in el.attrib.values():
                    if value in ids and value not in seen:
                        seen.append(value)
        return [ids[i] for i in seen] + [r for r in rels if r.id not in seen]


def pair_parts(orig, saved):
    """{original part: saved part} by walking both packages from the root
    relationships: relationships of one type from one source pair up in the
    order the source points at them. Also the problems met on the way."""
    mapping = {"": ""}
    problems = []
    queue = [""]
    while queue:
        o_src = queue.pop(0)
        s_src = mapping[o_src]
        s_by_type = collections.defaultdict(list)
        for r in saved.rel_order(s_src):
            s_by_type[r.type].append(r)
        where = orig.names.get(o_src, "package root")
        for r in orig.rel_order(o_src):
            if r.external:
                if not any(s.external and s.target == r.target for s in s_by_type[r.type]):
                    problems.append(f"{where}: external link {r.target} ({short_type(r.type)}) lost")
                continue
            if r.target not in orig.parts:
                continue  # the original points at nothing
            candidates = [s for s in s_by_type[r.type] if not s.external]
            if not candidates:
                if r.target not in mapping and orig.content_type(r.target) not in MAY_DROP_TYPES:
                    problems.append(f"{where}: part {orig.names[r.target]} ({short_type(r.type)}) lost")
                continue
            s = candidates[0]
            s_by_type[r.type].remove(s)
            if r.target in mapping:
                continue
            if s.target not in saved.parts:
                problems.append(f"{where}: part {orig.names[r.target]} ({short_type(r.type)}) lost: "
                                f"the saved relationship points at nothing")
                continue
            mapping[r.target] = s.target
            queue.append(r.target)
    return mapping, problems


def short_type(rel_type):
    return rel_type.rsplit("/", 1)[-1]


# ------------------------------------------------------- canonical XML forms

BOOL_VALUES = {"true": "1", "false": "0"}
NUMBER = re.compile(r"-?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$")
# Attributes a writer derives from the rest (or that only matter for
# whitespace, which is compared itself).
DERIVED = {"{http://www.w3.org/XML/1998/namespace}space", "count"}


def norm_value(value):
    value = BOOL_VALUES.get(value, value)
    if NUMBER.match(value):
        f = float(value)
        return repr(int(f)) if f.is_integer() and abs(f) < 1e15 else repr(f)
    return value


# Attributes written or left out alike when they hold their default value.
_DEFAULTS = {
    "sheet": "state=visible",
    "workbookPr": "date1904=0",
    "definedName": "hidden=0 function=0 vbProcedure=0 xlm=0 publishToServer=0 workbookParameter=0",
    "row": "collapsed=0 customFormat=0 customHeight=0 hidden=0 outlineLevel=0 thickBot=0 thickTop=0 ph=0",
    "col": "collapsed=0 customWidth=0 bestFit=0 hidden=0 outlineLevel=0 phonetic=0",
    "sheetView": "rightToLeft=0 showFormulas=0 showGridLines=1 showRowColHeaders=1 showZeros=1 "
                 "showOutlineSymbols=1 defaultGridColor=1 view=normal zoomScale=100 colorId=64 "
                 "tabSelected=0 showRuler=1 showWhiteSpace=1 windowProtection=0 zoomScaleNormal=0 "
                 "zoomScalePageLayoutView=0 zoomScaleSheetLayoutView=0",
    "pane": "activePane=topLeft state=split xSplit=0 ySplit=0",
    "selection": "pane=topLeft activeCellId=0",
    "pageSetup": "blackAndWhite=0 cellComments=none copies=1 draft=0 errors=displayed firstPageNumber=1 "
                 "fitToHeight=1 fitToWidth=1 orientation=default pageOrder=downThenOver paperSize=1 "
                 "scale=100 useFirstPageNumber=0 usePrinterDefaults=1",
    "printOptions": "gridLines=0 gridLinesSet=1 headings=0 horizontalCentered=0 verticalCentered=0",
    "dataValidation": "allowBlank=0 errorStyle=stop operator=between showDropDown=0 showErrorMessage=0 "
                      "showInputMessage=0 type=none imeMode=noControl",
    "cfRule": "aboveAverage=1 bottom=0 percent=0 stopIfTrue=0 equalAverage=0",
    "dataBar": "minLength=10 maxLength=90 showValue=1",
    "iconSet": "iconSet=3TrafficLights1 showValue=1 percent=1 reverse=0",
    "cfvo": "gte=1",
    "patternFill": "patternType=none",
    "headerFooter": "differentOddEven=0 differentFirst=0 scaleWithDoc=1 alignWithMargins=1",
    "sheetFormatPr": "customHeight=0 zeroHeight=0 thickTop=0 thickBottom=0 outlineLevelRow=0 outlineLevelCol=0",
    "sheetPr": "filterMode=0 published=1 enableFormatConditionsCalculation=1 transitionEvaluation=0 "
               "transitionEntry=0 syncHorizontal=0 syncVertical=0",
    "outlinePr": "applyStyles=0 summaryBelow=1 summaryRight=1 showOutlineSymbols=1",
    "pageSetUpPr": "autoPageBreaks=1 fitToPage=0",
    "border": "diagonalUp=0 diagonalDown=0 outline=1",
    "brk": "min=0 max=0 man=0 pt=0",
    "u": "val=single",
    "alignment": "horizontal=general vertical=bottom indent=0 shrinkToFit=0 textRotation=0 wrapText=0 "
                 "justifyLastLine=0 relativeIndent=0 readingOrder=0",
    "protection": "locked=1 hidden=0",
}
# Elements that say nothing when they have no attributes or children.
EMPTY_SAYS_NOTHING = {"pageSetUpPr", "outlinePr", "sheetPr", "extLst", "workbookPr", "dxfs", "diagonal"}
DEFAULTS = {(tag, kv.split("=")[0]): norm_value(kv.split("=")[1])
            for tag, pairs in _DEFAULTS.items() for kv in pairs.split()}
FLAG_ELEMENTS = {"b", "i", "strike", "outline", "shadow", "condense", "extend"}


class Side:
    """One package seen through a part: turns relationship ids into the part
    (as saved) or the external target they point at, and style indexes into
    the style they stand for, so both sides compare without their numbering."""

    def __init__(self, pkg, key, mapping=None):
        self.pkg = pkg
        self.key = key
        self.mapping = mapping
        self.ids = {r.id: r for r in pkg.rels(key)}
        self.styles = Styles.of(pkg)
        self.tables = table_names(pkg)

    def rel(self, value):
        r = self.ids.get(value)
        if r is None:
            return value
        if r.external:
            return "external:" + r.target
        target = r.target if self.mapping is None else self.mapping.get(r.target, "unpaired:" + r.target)
        return "part:" + target

    def attrs(self, el, skip=()):
        out = {}
        tag = local(el.tag)
        for k, v in el.attrib.items():
            name = local(k)
            if name in skip or k in DERIVED or DEFAULTS.get((tag, name)) == norm_value(v):
                continue
            if k.startswith("{" + R_NS + "}") or v in self.ids:
                v = self.rel(v)
            elif name == "dxfId" and self.styles is not None:
                v = self.styles.dxf(v)
            else:
                v = norm_value(v)
            out[name if k.startswith("{" + MAIN_NS) or "}" not in k else k] = v
        if local(el.tag) in FLAG_ELEMENTS and "val" not in out:
            out["val"] = "1"
        return out

    def canon(self, el, skip=(), ordered=True):
        """A hashable form of an element: tag, attributes, text, children."""
        kids = [self.canon(c, ordered=ordered) for c in el
                if not switched_off(c) and not (local(c.tag) in EMPTY_SAYS_NOTHING and not self.attrs(c) and not len(c))]
        if not ordered:
            kids.sort(key=repr)
        text = (el.text or "").strip() if len(el) else (el.text or "")
        return (local(el.tag), tuple(sorted(self.attrs(el, skip).items())), text, tuple(kids))


class Styles:
    """The styles part read far enough to say what a cell format index means."""

    _cache = {}

    @classmethod
    def of(cls, pkg):
        if id(pkg) not in cls._cache:
            cls._cache[id(pkg)] = (pkg, cls(pkg))
        return cls._cache[id(pkg)][1]

    def __init__(self, pkg):
        self.root = None
        for key in pkg.parts:
            if pkg.content_type(key) == STYLES_TYPE:
                self.root = pkg.tree(key)
        plain = Side.__new__(Side)
        plain.ids, plain.styles, plain.mapping = {}, None, None
        self.plain = plain

        def section(name):
            el = self.root.find(q(name)) if self.root is not None else None
            return list(el) if el is not None else []
        self.numfmts = {n.get("numFmtId"): n.get("formatCode") for n in section("numFmts")}
        self.fonts = [plain.canon(f, ordered=False) for f in section("fonts")]
        self.fills = [plain.canon(f) for f in section("fills")]
        self.borders = [plain.canon(b) for b in section("borders")]
        self.dxfs = [plain.canon(d, ordered=False) for d in section("dxfs")]
        style_names = {s.get("xfId"): s.get("name") for s in section("cellStyles")}
        self.named = [self._xf(x, None) for x in section("cellStyleXfs")]
        self.xfs = []
        for x in section("cellXfs"):
            # Without named styles, format 0 is the Normal style all the same.
            xf_id = x.get("xfId", "0")
            self.xfs.append(self._xf(x, style_names.get(xf_id, "Normal" if xf_id == "0" else None)))

    def _xf(self, x, style_name):
        def pick(table, attr):
            try:
                return table[int(x.get(attr, "0"))]
            except (IndexError, ValueError):
                return None
        fmt_id = x.get("numFmtId", "0")
        return (("numFmt", self.numfmts.get(fmt_id, "builtin:" + fmt_id)),
                ("font", pick(self.fonts, "fontId")), ("fill", pick(self.fills, "fillId")),
                ("border", pick(self.borders, "borderId")), ("style", style_name),
                ("attrs", tuple(sorted((k, norm_value(v)) for k, v in x.attrib.items()
                                       if not k.startswith("apply") and not k.endswith("Id")))),
                ("children", tuple(sorted((self.plain.canon(c) for c in x), key=repr))))

    def xf(self, index):
        try:
            return self.xfs[int(index)]
        except (IndexError, ValueError):
            return ("no such format", index)

    def dxf(self, index):
        try:
            return self.dxfs[int(index)]
        except (IndexError, ValueError):
            return "no such dxf " + index


# ----------------------------------------------------------- part checks

def diff_lists(what, a, b, out, limit=3, added_ok=False):
    """Appends what is in a and not in b (and the reverse), as multisets;
    with added_ok, items only the saved side has are no fault."""
    ca, cb = collections.Counter(a), collections.Counter(b)
    lost = list((ca - cb).elements())
    added = list((cb - ca).elements())
    if lost or (added and not added_ok):
        msg = f"{what}: {len(lost)} lost, {len(added)} changed/added"
        if lost and added:
            msg += "; first difference: " + first_difference(lost[0], added[0])
        elif lost:
            msg += "; lost e.g. " + "; ".join(brief(x) for x in lost[:limit])
        else:
            msg += "; saved e.g. " + "; ".join(brief(x) for x in added[:limit])
        out.append(msg)


def first_difference(a, b):
    """Where two canonical forms part: the smallest pair of differing pieces."""
    if isinstance(a, tuple) and isinstance(b, tuple) and a != b:
        if is_attrs(a) and is_attrs(b):
            da, db = dict(a), dict(b)
            keys = [k for k in sorted(set(da) | set(db)) if da.get(k) != db.get(k)]
            if len(keys) == 1 and keys[0] in da and keys[0] in db:
                return first_difference(da[keys[0]], db[keys[0]])
            return "; ".join(f"{k}: {brief(da.get(k, '(none)'), 120)} -> {brief(db.get(k, '(none)'), 120)}"
                             for k in keys[:4])
        if len(a) == len(b):
            for x, y in zip(a, b):
                if x != y:
                    return first_difference(x, y)
    return f"{brief(a, 200)} -> {brief(b, 200)}"


def is_attrs(t):
    return all(isinstance(x, tuple) and len(x) == 2 and isinstance(x[0], str) for x in t) and len(t) > 0


def brief(x, n=220):
    s = repr(x)
    return s if len(s) <= n else s[:n] + "..."


def switched_off(el):
    """<b val="0"/> and the like say no more than their absence."""
    return local(el.tag) in FLAG_ELEMENTS and norm_value(el.get("val", "1")) == "0"


def empty(el):
    """An element that says nothing: a list with a zero count, or an empty
    element of a kind whose absence means the same."""
    if len(el) or (el.text or "").strip():
        return False
    if "count" in el.attrib:
        return set(el.attrib) == {"count"} and el.get("count") == "0"
    return not el.attrib and local(el.tag) in EMPTY_SAYS_NOTHING


def paths(el, prefix=""):
    p = prefix + "/" + local(el.tag)
    if switched_off(el):
        return set()
    out = set() if empty(el) else {p}
    for c in el:
        out |= paths(c, p)
    return out


ROOT_TAG = re.compile(rb"<(?![?!])[^>]*>")
XMLNS = re.compile(rb'xmlns:([\w.-]+)\s*=\s*["\']([^"\']*)["\']')
IGNORABLE = re.compile(rb'\bmc:Ignorable\s*=\s*["\']([^"\']*)["\']')


def ignorable_namespaces(data):
    """The namespaces the root element of a part marks as ignorable."""
    m = ROOT_TAG.search(data)
    if not m:
        return set()
    tag = m.group(0)
    prefixes = dict(XMLNS.findall(tag))
    ign = IGNORABLE.search(tag)
    return {prefixes.get(p, b"?").decode() for p in ign.group(1).split()} if ign else set()


def check_ignorable(name, o_data, s_data, s_root, out):
    """A namespace the original marks ignorable and the saved part still
    uses must stay ignorable, or a reader that does not know it refuses
    the file."""
    used = set()
    for el in s_root.iter():
        for k in [el.tag, *el.attrib]:
            if k.startswith("{"):
                used.add(k[1:].split("}")[0])
    missing = (ignorable_namespaces(o_data) & used) - ignorable_namespaces(s_data)
    if missing:
        out.append(f"{name}: namespaces no longer marked ignorable: {', '.join(sorted(missing))}")


def check_structure(name, o_root, s_root, out):
    """Every kind of element the original has (by its path) is still there."""
    lost = sorted(paths(o_root) - paths(s_root))
    if lost:
        out.append(f"{name}: elements lost: " + ", ".join(lost[:8]) + (" ..." if len(lost) > 8 else ""))


def shared_strings(pkg, side):
    for key in pkg.parts:
        if pkg.content_type(key) == SST_TYPE:
            root = pkg.tree(key)
            if root is not None:
                return [side.canon(si) for si in root if local(si.tag) == "si"]
    return []


def table_names(pkg):
    names = set()
    for key in pkg.parts:
        if pkg.content_type(key) == CT_PREFIX + "spreadsheetml.table+xml":
            root = pkg.tree(key)
            if root is not None:
                names |= {root.get("name", ""), root.get("displayName", "")} - {""}
    return names


def table_refs_plain(text, tables):
    """A formula with its structured references in one spelling: inside its
    table a column needs no table name, and [@Col] is [[#This Row],[Col]]."""
    if "[" not in text:
        return text
    if tables:
        pattern = "|".join(re.escape(t) for t in sorted(tables, key=len, reverse=True))
        text = re.sub(r"(?<![\w.])(?:%s)\[" % pattern, "[", text, flags=re.I)
    text = re.sub(r"\[\[#This Row\],\s*\[([^\]]*)\]\]", r"[@\1]", text, flags=re.I)
    text = re.sub(r"\[\[#This Row\],\s*([^\[\]]*)\]", r"[@\1]", text, flags=re.I)
    return re.sub(r"\[@\[([^\]]*)\]\]", r"[@\1]", text)


def cell_ref(ref):
    m = re.match(r"\$?([A-Za-z]+)\$?(\d+)$", ref or "")
    if not m:
        return None
    col = 0
    for ch in m.group(1).upper():
        col = col * 26 + ord(ch) - 64
    return int(m.group(2)), col


def sheet_cells(root, side, sst):
    """{(row, col): what the cell says}, {row: row attributes}, {col: col attributes}."""
    cells, rows, cols = {}, {}, {}
    styles = side.styles
    cols_el = root.find(q("cols"))
    for c in (cols_el if cols_el is not None else []):
        attrs = side.attrs(c, skip=("min", "max", "style"))
        attrs["format"] = styles.xf(c.get("style", "0"))
        for n in range(int(c.get("min", "1")), int(c.get("max", c.get("min", "1"))) + 1):
            cols[n] = tuple(sorted(attrs.items()))
    data = root.find(q("sheetData"))
    r_no = 0
    for row in (data if data is not None else []):
        r_no = int(row.get("r", r_no + 1))
        attrs = side.attrs(row, skip=("r", "spans", "s", "x14ac:dyDescent"))
        attrs = {k: v for k, v in attrs.items() if "dyDescent" not in k}
        if "s" in row.attrib:
            attrs["format"] = styles.xf(row.get("s"))
        if attrs:
            rows[r_no] = tuple(sorted(attrs.items()))
        c_no = 0
        for c in row:
            if local(c.tag) != "c":
                continue
            pos = cell_ref(c.get("r"))
            c_no = pos[1] if pos else c_no + 1
            t = c.get("t", "n")
            f = c.find(q("f"))
            v = c.find(q("v"))
            what = {"style": styles.xf(c.get("s", "0"))}
            for extra in ("cm", "vm", "ph"):
                if extra in c.attrib:
                    what[extra] = c.get(extra)
            value = v.text if v is not None else None
            if f is not None:
                fa = side.attrs(f, skip=("ca", "aca", "si", "dt2D", "dtr", "del1", "del2"))
                if fa.get("t") == "shared":
                    del fa["t"]
                    fa.pop("ref", None)
                what["formula"] = (tuple(sorted(fa.items())), table_refs_plain(f.text or "", side.tables))
                what["type"] = t if t in ("b", "e", "str", "s") else "n"
                if t == "s":
                    what["type"] = "str"
                    value = repr(sst[int(value)][1:]) if value and value.isdigit() and int(value) < len(sst) else value
                what["value"] = norm_value(value) if value and t in ("n", "b") else value
            elif t == "s":
                i = int(value) if value is not None and value.strip().isdigit() else -1
                what["string"] = repr(sst[i][1:]) if 0 <= i < len(sst) else None
            elif t == "inlineStr":
                is_ = c.find(q("is"))
                what["string"] = repr(side.canon(is_)[1:]) if is_ is not None else None
            elif t == "str":
                what["string"] = repr(((), "", (("t", (), value or "", ()),)))
            else:
                what["type"] = t
                what["value"] = norm_value(value) if value else value
            if value is None and f is None and t not in ("inlineStr",) and c.get("s", "0") == "0":
                continue
            cells[(r_no, c_no)] = what
    return cells, rows, cols


# Worksheet children compared through the cells and rows instead.
SHEET_SKIP = {"sheetData", "dimension", "cols"}


def check_worksheet(name, o, s, out):
    o_root, s_root = o.pkg.tree(o.key), s.pkg.tree(s.key)
    o_kids = [(local(e.tag), o.canon(e)) for e in o_root if local(e.tag) not in SHEET_SKIP and not empty(e)]
    s_kids = [(local(e.tag), s.canon(e)) for e in s_root if local(e.tag) not in SHEET_SKIP and not empty(e)]
    seen = collections.Counter()
    for tag, form in o_kids:
        saved = [f for t, f in s_kids if t == tag]
        nth = seen[tag]
        seen[tag] += 1
        if not saved:
            out.append(f"{name}: <{tag}> lost")
        elif form not in saved:
            other = saved[nth] if nth < len(saved) else saved[-1]
            out.append(f"{name}: <{tag}> changed: {first_difference(form, other)}")
    o_cells, o_rows, o_cols = sheet_cells(o_root, o, shared_strings(o.pkg, o))
    s_cells, s_rows, s_cols = sheet_cells(s_root, s, shared_strings(s.pkg, s))
    for what, o_map, s_map in (("column", o_cols, s_cols), ("row", o_rows, s_rows)):
        for formats in (False, True):
            diff_lists(f"{name}: {what} {'formats' if formats else 'attributes'}",
                       split_formats(o_map, formats), split_formats(s_map, formats), out, limit=2)
    values, formats = [], []
    for key in sorted(set(o_cells) | set(s_cells)):
        o_cell, s_cell = o_cells.get(key, {}), s_cells.get(key, {})
        # A package without a styles part has no formats to keep.
        if o.styles.root is not None and o_cell.get("style") != s_cell.get("style"):
            formats.append((key, o_cell.get("style"), s_cell.get("style")))
        if not same_cell(o_cell, s_cell):
            values.append((key, {k: v for k, v in o_cell.items() if k != "style"},
                           {k: v for k, v in s_cell.items() if k != "style"}))
    for what, bad in (("cell values", values), ("cell formats", formats)):
        if bad:
            (r, c), was, now = bad[0]
            shown = first_difference(was, now) if what == "cell formats" else f"{brief(was)} -> {brief(now)}"
            out.append(f"{name}: {what}: {len(bad)} cells differ, e.g. R{r}C{c} {shown}")


def split_formats(by_key, formats):
    out = []
    for k, v in by_key.items():
        kept = tuple(x for x in v if (x[0] == "format") == formats)
        if kept:
            out.append((k, kept))
    return out


def same_number(a, b):
    try:
        return math.isclose(float(a), float(b), rel_tol=1e-12, abs_tol=1e-300)
    except (TypeError, ValueError):
        return a == b


def same_cell(o, s):
    if set(o) - {"style"} != set(s) - {"style"}:
        return False
    for k, v in o.items():
        w = s[k]
        if k == "style" or v == w:
            continue
        if k == "value" and same_number(v, w):
            continue
        # A formula shared over a range: the cells after the first hold no
        # text of their own, and a writer may spell it out for each cell.
        if k == "formula" and v[0] == w[0] and (v[1] == "" or w[1] == ""):
            continue
        return False
    return True


def check_workbook(name, o, s, out):
    o_root, s_root = o.pkg.tree(o.key), s.pkg.tree(s.key)
    skip = {"sheets", "definedNames"}
    o_kids = [o.canon(e) for e in o_root if local(e.tag) not in skip and not empty(e)]
    s_kids = [s.canon(e) for e in s_root if local(e.tag) not in skip and not empty(e)]
    s_tags = {k[0] for k in s_kids}
    for form in o_kids:
        if form[0] not in s_tags:
            out.append(f"{name}: <{form[0]}> lost")
        elif form not in s_kids:
            out.append(f"{name}: <{form[0]}> changed: "
                       f"{first_difference(form, [k for k in s_kids if k[0] == form[0]][0])}")

    def sheets(side, root):
        el = root.find(q("sheets"))
        return [side.canon(x, skip=("sheetId",)) for x in (el if el is not None else [])]

    def names(side, root):
        el = root.find(q("definedNames"))
        return [side.canon(x) for x in (el if el is not None else [])]
    o_sheets, s_sheets = sheets(o, o_root), sheets(s, s_root)
    if o_sheets != s_sheets:
        diff_lists(f"{name}: sheets", o_sheets, s_sheets, out)
        if not out or "sheets" not in out[-1]:
            out.append(f"{name}: sheet order changed")
    diff_lists(f"{name}: defined names", names(o, o_root), names(s, s_root), out, added_ok=True)


def check_styles(name, o, s, out):
    # Cell formats are compared cell by cell; here the rest of the part.
    skip = {"numFmts", "fonts", "fills", "borders", "cellXfs", "cellStyleXfs", "dxfs"}
    o_root, s_root = o.pkg.tree(o.key), s.pkg.tree(s.key)
    o_kids = [o.canon(e) for e in o_root if local(e.tag) not in skip and not empty(e)]
    s_kids = [s.canon(e) for e in s_root if local(e.tag) not in skip and not empty(e)]
    diff_lists(f"{name}: elements", o_kids, s_kids, out, limit=1, added_ok=True)
    diff_lists(f"{name}: named styles", o.styles.named, s.styles.named, out, limit=1, added_ok=True)
    diff_lists(f"{name}: differential formats", o.styles.dxfs, s.styles.dxfs, out, limit=1, added_ok=True)


PartReport = collections.namedtuple("PartReport", "name content_type kept byte_identical must_be_identical")


def compare_packages(orig_bytes, saved_bytes):
    """(problems, [PartReport per original part])."""
    orig, saved = Package(orig_bytes), Package(saved_bytes)
    Styles._cache.clear()
    mapping, problems = pair_parts(orig, saved)
    reports = []
    for key, name in sorted(orig.names.items()):
        if key.endswith(".rels") or key == "/[content_types].xml":
            continue
        ct = orig.content_type(key)
        s_key = mapping.get(key)
        if s_key is None:
            pointed_at = any(r.target == key for src in orig.names for r in orig.rels(src)) \
                or any(r.target == key for r in orig.rels(""))
            if not pointed_at and key in saved.parts and saved.content_type(key) == ct:
                s_key = key  # nothing points at it: found by its name
            elif not pointed_at:
                problems.append(f"{name}: part that nothing points at lost")
            if s_key is None:
                reports.append(PartReport(name, ct, False, False, ct not in MODEL_TYPES))
                continue
        s_ct = saved.content_type(s_key)
        if s_ct != ct:
            problems.append(f"{name}: content type {ct} saved as {s_ct}")
        same = orig.parts[key] == saved.parts[s_key]
        must = ct not in MODEL_TYPES
        reports.append(PartReport(name, ct, True, same, must))
        if must and not same:
            problems.append(f"{name}: not byte-identical (saved as {saved.names[s_key]})")
            continue
        if same or ct not in MODEL_TYPES:
            continue
        o, s = Side(orig, key, mapping), Side(saved, s_key)
        o_root, s_root = orig.tree(key), saved.tree(s_key)
        if o_root is None:
            continue
        if s_root is None:
            problems.append(f"{name}: saved as XML that does not parse ({saved.names[s_key]})")
            continue
        check_ignorable(name, orig.parts[key], saved.parts[s_key], s_root, problems)
        if ct == WORKSHEET_TYPE:
            check_worksheet(name, o, s, problems)
        elif ct in WORKBOOK_TYPES:
            check_workbook(name, o, s, problems)
        elif ct == STYLES_TYPE:
            check_styles(name, o, s, problems)
        if ct != WORKSHEET_TYPE and ct not in WORKBOOK_TYPES:
            check_structure(name, o_root, s_root, problems)
    return problems, reports


# ---------------------------------------------------------------- rendering

SOFFICE = shutil.which("soffice") or shutil.which("libreoffice")
PDFTOPPM = shutil.which("pdftoppm")
# All sheets, UTF-8, values as stored (not as shown), one file per sheet.
CSV_FILTER = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1"
DPI = 50
# A pixel differs when a colour channel moves by more than this (of 255):
# anti-aliasing jitter stays below it, a lost line or letter does not.
PIXEL_TOLERANCE = 40
MAX_DIFFERING = 0.005

Rendering = collections.namedtuple("Rendering", "csv pages")
_RENDERED = {}


def sanitized_run():
    """True under the AddressSanitizer pass, where LibreOffice is not run."""
    return "libasan" in os.environ.get("LD_PRELOAD", "")


def can_render():
    return SOFFICE is not None and PDFTOPPM is not None and not sanitized_run()


def digest(data):
    return hashlib.sha256(data).hexdigest()[:20]


def _soffice(args, work, timeout):
    profile = os.path.join(work, "profile")
    cmd = [SOFFICE, "--headless", "--norestore", f"-env:UserInstallation=file://{profile}"]
    # In a session of its own, so that a conversion that hangs is stopped
    # with every process the launcher started.
    proc = subprocess.Popen(cmd + args, cwd=work, start_new_session=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        raise


def _read_ppm(path):
    import numpy
    with open(path, "rb") as f:
        data = f.read()
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    w, h = int(m.group(1)), int(m.group(2))
    return numpy.frombuffer(data, dtype=numpy.uint8, count=w * h * 3, offset=m.end()).reshape(h, w, 3)


def _rasterise(pdf):
    out = tempfile.mkdtemp(dir=os.path.dirname(pdf))
    subprocess.run([PDFTOPPM, "-r", str(DPI), pdf, os.path.join(out, "p")], check=True, timeout=120,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pages = sorted(glob.glob(os.path.join(out, "p-*.ppm")), key=lambda p: int(p.rsplit("-", 1)[1][:-4]))
    return [_read_ppm(p) for p in pages]


def render_all(files, no_csv=()):
    """{(title, data hash): Rendering} for (title, bytes) pairs; csv/pages are
    None where LibreOffice could not open the file. Files whose hash is in
    no_csv get no CSV. Each file is drawn once per run under its title, so
    that headers printing the file name or path (&F, &Z) print the same for
    two files of the same title: those go into different batches, each
    converted from the same directory."""
    todo = {}
    for title, data in files:
        key = (title, digest(data))
        if key not in _RENDERED:
            todo[key] = data
    if todo:
        with tempfile.TemporaryDirectory() as work:
            src = os.path.join(work, "in")
            batches = []
            for key in sorted(todo):
                for batch in batches:
                    if key[0] not in {k[0] for k in batch}:
                        batch.append(key)
                        break
                else:
                    batches.append([key])
            pages = {}
            for n, batch in enumerate(batches):
                shutil.rmtree(src, ignore_errors=True)
                os.mkdir(src)
                for title, h in batch:
                    with open(os.path.join(src, title), "wb") as f:
                        f.write(todo[(title, h)])
                pdf_dir = os.path.join(work, f"pdf{n}")
                _soffice(["--convert-to", "pdf", "--outdir", pdf_dir]
                         + [os.path.join(src, title) for title, _ in batch], work, 600)
                pdfs = {key: os.path.join(pdf_dir, os.path.splitext(key[0])[0] + ".pdf") for key in batch}
                pdfs = {k: p for k, p in pdfs.items() if os.path.exists(p)}
                with ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
                    pages.update(zip(pdfs, pool.map(_rasterise, pdfs.values())))
            # Values do not depend on the title: one batch by content hash.
            shutil.rmtree(src, ignore_errors=True)
            os.mkdir(src)
            by_hash = {h: todo[(t, h)] for t, h in todo if h not in no_csv}
            for h, data in by_hash.items():
                with open(os.path.join(src, h + ".xlsx"), "wb") as f:
                    f.write(data)
            csv_dir = os.path.join(work, "csv")
            if by_hash:
                _soffice(["--convert-to", CSV_FILTER, "--outdir", csv_dir]
                         + [os.path.join(src, h + ".xlsx") for h in sorted(by_hash)], work, 600)
            for key in todo:
                sheets = {}
                for f in sorted(glob.glob(os.path.join(csv_dir, key[1] + "-*.csv"))):
                    with open(f, encoding="utf-8", newline="") as fh:
                        sheets[os.path.basename(f)[len(key[1]) + 1:-4]] = list(csv.reader(fh))
                _RENDERED[key] = Rendering(sheets or None, pages.get(key))
    return {(t, digest(d)): _RENDERED[(t, digest(d))] for t, d in files}


def page_difference(a, b):
    """Share of pixels that differ between two rasterised pages."""
    import numpy
    if a.shape != b.shape:
        return 1.0
    moved = numpy.abs(a.astype(numpy.int16) - b.astype(numpy.int16)).max(axis=2) > PIXEL_TOLERANCE
    return float(moved.mean())


def same_rows(a, b):
    """CSV rows alike; numbers may differ in their fifteenth digit, where
    LibreOffice recalculating a formula on load and reading its stored
    result part ways."""
    if a == b:
        return True
    if len(a) != len(b):
        return False
    for x, y in zip(a, b):
        if len(x) != len(y):
            return False
        for p, q in zip(x, y):
            if p != q and not (NUMBER.match(p) and NUMBER.match(q)
                               and math.isclose(float(p), float(q), rel_tol=1e-14)):
                return False
    return True


def compare_renderings(orig, saved):
    """(csv problems, page problems) between two Renderings."""
    csv_problems, page_problems = [], []
    if saved.csv is None and orig.csv is not None:
        csv_problems.append("LibreOffice could not read the saved file's sheets")
    elif orig.csv is not None:
        for sheet, rows in orig.csv.items():
            got = saved.csv.get(sheet)
            if got is None:
                csv_problems.append(f"sheet {sheet!r} missing from the saved file")
            elif not same_rows(rows, got):
                bad = next((i for i, (x, y) in enumerate(zip(rows, got)) if not same_rows([x], [y])),
                           min(len(rows), len(got)))
                csv_problems.append(f"sheet {sheet!r} row {bad + 1}: {brief(rows[bad:bad + 1], 160)} -> "
                                    f"{brief(got[bad:bad + 1], 160)}")
        for sheet in set(saved.csv) - set(orig.csv):
            csv_problems.append(f"sheet {sheet!r} appeared in the saved file")
    if saved.pages is None and orig.pages is not None:
        page_problems.append("LibreOffice could not print the saved file")
    elif orig.pages is not None:
        if len(orig.pages) != len(saved.pages):
            page_problems.append(f"{len(orig.pages)} pages printed, {len(saved.pages)} after the save")
        else:
            for i, (a, b) in enumerate(zip(orig.pages, saved.pages)):
                d = page_difference(a, b)
                if d > MAX_DIFFERING:
                    page_problems.append(f"page {i + 1}: {d:.1%} of pixels differ")
    return csv_problems, page_problems


# ------------------------------------------------- files made by XlsxWriter

def _png(width=8, height=8):
    import struct
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + bytes((200, 40, 40)) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def _xw_tables(book):
    ws = book.add_worksheet("Sales")
    rows = [["North", 10, 2.5], ["South", 20, 3.0], ["East", 30, 1.5], ["West", 5, 4.0]]
    amount = "=Sales[[#This Row],[Units]]*Sales[[#This Row],[Price]]"
    ws.add_table("B2:E7", {
        "name": "Sales", "style": "Table Style Medium 2", "total_row": True, "data": rows,
        "columns": [{"header": "Region", "total_string": "Total"},
                    {"header": "Units", "total_function": "sum", "total_value": 65},
                    {"header": "Price", "total_function": "average", "total_value": 2.75},
                    {"header": "Amount", "formula": amount, "total_function": "sum", "total_value": 150}]})
    # The results as a program that does not recalculate shows them.
    for i, (_, units, price) in enumerate(rows):
        ws.write_formula(2 + i, 4, amount, None, units * price)
    ws.write_formula("G2", "=SUM(Sales[Amount])", None, 150)
    ws.write_formula("G3", "=COUNTA(Sales[Region])", None, 4)
    ws.add_table("B10:C12", {"name": "Small", "autofilter": False, "banded_rows": False,
                             "data": [["a", 1], ["b", 2]]})
    book.define_name("Amounts", "=Sales[Amount]")


def _xw_text(book):
    ws = book.add_worksheet("Text")
    bold = book.add_format({"bold": True, "font_color": "red"})
    italic = book.add_format({"italic": True, "font_name": "Courier New"})
    ws.write_rich_string("A1", "plain ", bold, "bold red", " then ", italic, "italic")
    ws.write_rich_string("A2", bold, "all bold", " and plain")
    ws.write("A3", "  spaces kept  ")
    ws.write_column("B1", [1, 2, 3, 4])
    ws.write_column("C1", [10, 20, 30, 40])
    ws.write_array_formula("D1:D4", "{=B1:B4*C1:C4}", None, 10)
    ws.write_array_formula("E1", "{=SUM(B1:B4*C1:C4)}", None, 300)
    ws.write_dynamic_array_formula("F1:F4", "=LEN(A1:A4)", None, 14)
    ws.write_formula("G1", '="x"&A3', None, "x  spaces kept  ")
    ws.write_formula("G2", "=B1>1", None, False)
    ws.write_formula("G3", "=1/0", None, "#DIV/0!")
    ws.write_boolean("H1", True)
    ws.write_datetime("H2", __import__("datetime").datetime(2024, 2, 29, 13, 30),
                      book.add_format({"num_format": "yyyy-mm-dd hh:mm"}))
    ws.write_comment("A1", "A note on the rich text", {"author": "Ann"})


def _xw_sheets(book):
    front = book.add_worksheet("Front")
    secret = book.add_worksheet("Secret")
    deep = book.add_worksheet("Deep")
    back = book.add_worksheet("Back")
    secret.hide()
    deep.very_hidden() if hasattr(deep, "very_hidden") else deep.hide()
    back.activate()
    for ws in (front, secret, deep, back):
        ws.write("A1", ws.name)
    front.set_header("&L&\"Arial,Bold\"Left &D&C&14Center &P of &N&R&A")
    front.set_footer("&CPage &P")
    front.set_default_row(18)
    front.set_row(1, 15, None, {"level": 1})
    front.set_row(2, 15, None, {"level": 2, "hidden": True})
    front.set_row(3, None, None, {"collapsed": True})
    front.set_column("B:C", 12, None, {"level": 1})
    front.set_column("D:D", None, None, {"collapsed": True})
    for r in range(1, 30):
        front.write(r, 0, r)
    front.set_h_pagebreaks([10, 20])
    front.set_v_pagebreaks([3])
    front.repeat_rows(0)
    front.print_area("A1:F30")
    front.set_landscape()
    front.set_paper(9)
    front.center_horizontally()
    front.hide_gridlines(0)
    front.freeze_panes(1, 1)
    front.set_zoom(90)
    front.set_tab_color("#FF9900")
    front.protect("", {"format_cells": True})
    front.ignore_errors({"number_stored_as_text": "A2:A9"})
    book.define_name("Total", "=Front!$A$2:$A$29")
    book.define_name("Front!Total", "=Front!$A$2")
    book.define_name("Back!Total", "=Back!$A$1")
    book.define_name("Front!Local", "=Front!$B$1")
    book.define_name("Rate", "=0.05")
    book.set_properties({"title": "Fidelity", "subject": "Round trips", "author": "Ann Author",
                         "manager": "Bob", "company": "Acme", "category": "Tests",
                         "keywords": "xlsx, kept", "comments": "Made by XlsxWriter",
                         "status": "Draft"})
    book.set_custom_property("Checked", True)
    book.set_custom_property("Count", 7)
    book.set_custom_property("Owner", "QA")


def _xw_charts(book):
    ws = book.add_worksheet("Data")
    ws.write_row("A1", ["Month", "North", "South"])
    for i, (n, s) in enumerate([(5, 3), (7, 4), (6, 8), (9, 5)]):
        ws.write_row(i + 1, 0, [f"M{i + 1}", n, s])
    bar = book.add_chart({"type": "column"})
    for col, colour in (("B", "#1F77B4"), ("C", "#FF7F0E")):
        bar.add_series({"name": f"=Data!${col}$1", "categories": "=Data!$A$2:$A$5",
                        "values": f"=Data!${col}$2:${col}$5", "fill": {"color": colour},
                        "data_labels": {"value": True}})
    bar.set_title({"name": "Units"})
    bar.set_legend({"position": "bottom"})
    bar.set_y_axis({"num_format": "0.0", "major_gridlines": {"visible": False}})
    ws.insert_chart("E2", bar)
    line = book.add_chart({"type": "line"})
    line.add_series({"values": "=Data!$B$2:$B$5", "line": {"color": "green", "width": 2.5},
                     "marker": {"type": "diamond"}})
    ws.insert_chart("E18", line)
    pie = book.add_chart({"type": "pie"})
    pie.add_series({"categories": "=Data!$A$2:$A$5", "values": "=Data!$C$2:$C$5",
                    "points": [{"fill": {"color": "#AA0000"}}, {"fill": {"color": "#00AA00"}}]})
    sheet = book.add_chartsheet("PieSheet")
    sheet.set_chart(pie)
    ws.insert_image("M2", "pixel.png", {"image_data": io.BytesIO(_png()), "x_scale": 4, "y_scale": 4})
    ws.insert_textbox("M8", "A text box", {"width": 160, "height": 40})


def _xw_rules(book):
    ws = book.add_worksheet("Rules")
    for r in range(10):
        ws.write_row(r, 0, [r, r * r % 7, (r * 3) % 5 - 2])
    red = book.add_format({"bg_color": "#FFC7CE", "font_color": "#9C0006"})
    ws.conditional_format("A1:A10", {"type": "cell", "criteria": ">", "value": 5, "format": red})
    ws.conditional_format("B1:B10", {"type": "3_color_scale"})
    ws.conditional_format("C1:C10", {"type": "data_bar", "bar_solid": True, "bar_negative_color": "#0000FF"})
    ws.conditional_format("A1:C10", {"type": "formula", "criteria": "=$A1=3", "format": red})
    ws.data_validation("E1:E10", {"validate": "list", "source": ["yes", "no", "maybe"],
                                  "input_title": "Pick", "input_message": "one of three"})
    ws.data_validation("F1:F10", {"validate": "integer", "criteria": "between", "minimum": 1,
                                  "maximum": 9, "error_type": "warning"})
    ws.add_sparkline("G1", {"range": "Rules!A1:C1", "type": "column"})
    ws.add_sparkline("G2", {"range": "Rules!A2:C2", "markers": True})
    ws.merge_range("H1:I2", "merged", book.add_format({"align": "center", "valign": "vcenter",
                                                        "border": 2, "pattern": 1, "bg_color": "#DDEEFF"}))
    ws.write_url("H4", "https://example.com/page", None, "a link", "tip")
    ws.write_url("H5", "internal:Rules!A1", None, "back to A1")
    ws.autofilter("A1:C10")
    ws.filter_column("A", "x > 2")
    ws.set_selection("B3:C4")


def _xw_macros(book):
    ws = book.add_worksheet("Macros")
    ws.write("A1", "run me")
    book.set_vba_name("ThisWorkbook")
    ws.set_vba_name("Sheet1")
    ws.insert_button("B3", {"macro": "say_hello", "caption": "Press Me", "width": 80, "height": 30})
    # Only the bytes matter here: they must come back as they went in.
    book.add_vba_project(io.BytesIO(b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(504)), is_stream=True)


XLSXWRITER_CASES = {
    "xwf_tables.xlsx": _xw_tables,
    "xwf_text.xlsx": _xw_text,
    "xwf_sheets.xlsx": _xw_sheets,
    "xwf_charts.xlsx": _xw_charts,
    "xwf_rules.xlsx": _xw_rules,
    "xwf_macros.xlsm": _xw_macros,
}


def make_xlsxwriter_file(name):
    import xlsxwriter
    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    XLSXWRITER_CASES[name](book)
    book.close()
    return out.getvalue()


def case_names():
    corpus = sorted(f for f in os.listdir(CORPUS) if f.endswith((".xlsx", ".xlsm"))) if os.path.isdir(CORPUS) else []
    return corpus + list(XLSXWRITER_CASES)


def original_bytes(name):
    if name in XLSXWRITER_CASES:
        return make_xlsxwriter_file(name)
    with open(os.path.join(CORPUS, name), "rb") as f:
        return f.read()


def round_trip(data):
    """The file as tabrix saves it after loading it; the save's warnings."""
    import warnings
    import tabrix
    wb = tabrix.load_workbook(io.BytesIO(data))
    out = io.BytesIO()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        wb.save(out)
    return out.getvalue(), [str(w.message) for w in caught]


# ------------------------------------------------------------- who fixes it

PART_OWNERS = {"table": "tables", "core-properties": "props", "extended-properties": "props",
               "custom-properties": "props", "chart": "charts", "chartUserShapes": "charts",
               "drawing": "charts"}


def owner(problem):
    """The helper whose part of the work a problem belongs to."""
    m = re.search(r"part \S+ \((\S+)\) lost", problem)
    if m:
        return PART_OWNERS.get(m.group(1), "pkg")
    if "not byte-identical" in problem:
        return "charts" if "/charts/" in problem else "pkg"
    if "styles.xml" in problem or re.search(r": (cell|row|column) formats: |changed: \(?'dxf'|changed: dxfId: ", problem):
        return "styles"
    if "defined names" in problem:
        return "props"
    if "sharedStrings" in problem or "cell values" in problem:
        return "cells"
    if "comments" in problem or ".vml" in problem:
        return "cells"
    if "/drawings/" in problem or "<drawing>" in problem:
        return "charts"
    if "<tableParts>" in problem:
        return "tables"
    if "/worksheets/" in problem:
        return "sheetxml"
    return "pkg"


def summarize(problems):
    """'owner: what (n)' per owner, short enough for a failure's reason."""
    by = collections.defaultdict(list)
    for p in problems:
        by[owner(p)].append(p)

    def label(p):
        p = p.split(": ", 1)[1] if ": " in p and p.startswith(("/", "package")) else p
        p = re.split(r": \(|; lost e\.g\.|; saved e\.g\.|, e\.g\. ", p)[0]
        return p if len(p) <= 48 else p[:45] + "..."
    return "; ".join(f"{o}: {label(ps[0])} ({len(ps)})" for o, ps in sorted(by.items()))
