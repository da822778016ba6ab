"""Independent readers used to check saved files: LibreOffice (headless) and
python-calamine."""
import csv
import glob
import os
import shutil
import subprocess
import tempfile
import zipfile
import xml.etree.ElementTree as ET

import pytest

SOFFICE = shutil.which("soffice") or shutil.which("libreoffice")
# All sheets, UTF-8, values as stored (not as shown), one file per sheet.
CSV_FILTER = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1"

needs_libreoffice = pytest.mark.skipif(
    SOFFICE is None,
    reason="LibreOffice (soffice) is not installed; `make test` installs it as root on Debian")


def _soffice(args, workdir):
    profile = os.path.join(workdir, "profile")
    cmd = [SOFFICE, "--headless", "--norestore", f"-env:UserInstallation=file://{profile}"]
    subprocess.run(cmd + args, cwd=workdir, check=True, timeout=180,
                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def libreoffice_csv(path):
    """{sheet name: rows} as LibreOffice reads the file."""
    with tempfile.TemporaryDirectory() as work:
        src = os.path.join(work, "in.xlsx")
        shutil.copy(path, src)
        _soffice(["--convert-to", CSV_FILTER, "--outdir", os.path.join(work, "out"), src], work)
        sheets = {}
        for f in sorted(glob.glob(os.path.join(work, "out", "*.csv"))):
            name = os.path.basename(f)[len("in-"):-len(".csv")]
            with open(f, encoding="utf-8", newline="") as fh:
                sheets[name] = list(csv.reader(fh))
        if not sheets:
            raise AssertionError("LibreOffice produced no CSV: it could not open the file")
        return sheets


def libreoffice_resave(path, out_dir):
    """LibreOffice's own .xlsx export of the file; returns its path."""
    work = tempfile.mkdtemp(dir=out_dir)
    src = os.path.join(work, "ours.xlsx")
    shutil.copy(path, src)
    _soffice(["--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir",
              os.path.join(work, "lo"), src], work)
    out = os.path.join(work, "lo", "ours.xlsx")
    if not os.path.exists(out):
        raise AssertionError("LibreOffice could not re-save the file")
    return out


def calamine_values(path):
    """{sheet name: rows of values} as python-calamine reads the file."""
    from python_calamine import CalamineWorkbook
    book = CalamineWorkbook.from_path(path)
    return {name: book.get_sheet_by_name(name, load_merged_cells=False).to_python() for name in book.sheet_names}


def assert_parts_parse(path):
    """Every XML part of the package is well-formed XML."""
    with zipfile.ZipFile(path) as z:
        assert z.testzip() is None
        for name in z.namelist():
            if name.endswith((".xml", ".rels", ".vml")):
                ET.fromstring(z.read(name))
