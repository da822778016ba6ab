"""Where workbooks come from and go to: paths of every kind, file objects,
and the errors for files that are not .xlsx packages."""
import errno
import io
import os
import pathlib
import struct
import zipfile

import pytest

import tabrix


def small_book():
    wb = tabrix.Workbook()
    wb.create_sheet("Data")["B2"] = "hello"
    return wb


def value_of(wb):
    return wb["Data"]["B2"].value


class Unseekable(io.RawIOBase):
    """A pipe-like reader: read() only, in small pieces."""

    def __init__(self, data):
        self.data = data

    def readable(self):
        return True

    def readinto(self, buf):
        n = min(len(buf), 7, len(self.data))
        buf[:n] = self.data[:n]
        self.data = self.data[n:]
        return n


class Trickle(io.RawIOBase):
    """A raw writer that takes at most 100 bytes per call."""

    def __init__(self):
        self.out = bytearray()

    def writable(self):
        return True

    def write(self, b):
        n = min(len(b), 100)
        self.out += bytes(b[:n])
        return n


class Collector:
    """A writer of one's own: write() returns nothing."""

    def __init__(self):
        self.chunks = []

    def write(self, b):
        self.chunks.append(bytes(b))


def test_paths_of_every_kind_round_trip(tmp_path):
    path = tmp_path / "book.xlsx"
    for target in (path, str(path), os.fsencode(path)):
        small_book().save(target)
        assert value_of(tabrix.load_workbook(target)) == "hello"


def test_file_objects_round_trip(tmp_path):
    data = io.BytesIO()
    small_book().save(data)
    saved = data.getvalue()
    assert zipfile.ZipFile(io.BytesIO(saved)).testzip() is None
    assert value_of(tabrix.load_workbook(io.BytesIO(saved))) == "hello"
    assert value_of(tabrix.load_workbook(Unseekable(saved))) == "hello"
    path = tmp_path / "book.xlsx"
    with open(path, "wb") as f:
        small_book().save(f)
    with open(path, "rb") as f:
        assert value_of(tabrix.load_workbook(f)) == "hello"
    for sink, out in ((Trickle(), lambda s: bytes(s.out)),
                      (Collector(), lambda s: b"".join(s.chunks))):
        small_book().save(sink)
        assert value_of(tabrix.load_workbook(io.BytesIO(out(sink)))) == "hello"


def test_file_object_errors():
    with pytest.raises(TypeError, match="open the file in binary mode"):
        tabrix.load_workbook(io.StringIO("text"))
    with pytest.raises(TypeError, match="with write\\(\\), not object"):
        small_book().save(object())

    class Full(io.RawIOBase):
        def writable(self):
            return True

        def write(self, b):
            raise OSError(errno.ENOSPC, "No space left on device")

    with pytest.raises(OSError) as info:
        small_book().save(Full())
    assert info.value.errno == errno.ENOSPC


def compound_file(*names):
    """A minimal compound file: a header, one FAT sector, then directory
    sectors (chained through the FAT, four entries each) holding the root
    and the named streams."""
    sector = 512
    entries = []
    for name in ("Root Entry",) + names:
        entry = bytearray(128)
        encoded = name.encode("utf-16-le")
        entry[:len(encoded)] = encoded
        struct.pack_into("<H", entry, 64, len(encoded) + 2)
        entries.append(bytes(entry))
    directory = b"".join(entries)
    directory += bytes(-len(directory) % sector)
    dir_sectors = len(directory) // sector
    header = bytearray(sector)
    header[0:8] = bytes.fromhex("D0CF11E0A1B11AE1")
    struct.pack_into("<HHHHH", header, 24, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into("<I", header, 44, 1)            # FAT sectors
    struct.pack_into("<I", header, 48, 1)            # first directory sector
    struct.pack_into("<III", header, 56, 4096, 0xFFFFFFFE, 0)
    struct.pack_into("<II", header, 68, 0xFFFFFFFE, 0)
    header[76:sector] = b"\xff" * (sector - 76)
    struct.pack_into("<I", header, 76, 0)            # the FAT is sector 0
    fat = bytearray(b"\xff" * sector)
    struct.pack_into("<I", fat, 0, 0xFFFFFFFD)
    for k in range(1, dir_sectors + 1):
        struct.pack_into("<I", fat, 4 * k, k + 1 if k < dir_sectors else 0xFFFFFFFE)
    return bytes(header + fat + directory)


def ods_package():
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w") as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", "<office:document-content/>")
    return data.getvalue()


NOT_XLSX = [
    (b"plain text, long enough to be no archive at all" * 3, tabrix.NotAnXlsxError,
     "Cannot open file: {}: not an .xlsx package (not a ZIP archive)"),
    (b"", tabrix.NotAnXlsxError, "Cannot open file: {}: not an .xlsx package (empty)"),
    (compound_file("EncryptionInfo", "EncryptedPackage"), tabrix.EncryptedFileError,
     "{} is encrypted with a password; tabrix cannot open encrypted workbooks"),
    # the streams in the directory's third sector, reached through the FAT
    (compound_file(*[f"\x06DataSpace{i}" for i in range(8)], "EncryptedPackage"),
     tabrix.EncryptedFileError,
     "{} is encrypted with a password; tabrix cannot open encrypted workbooks"),
    (compound_file("Workbook", "\x05SummaryInformation"), tabrix.XlsFileError,
     "{} is an .xls file; only .xlsx is supported"),
    (compound_file()[:200], tabrix.XlsFileError, "{} is an .xls file; only .xlsx is supported"),
    (ods_package(), tabrix.OdsFileError,
     "{} is an OpenDocument spreadsheet (.ods); only .xlsx is supported"),
]


@pytest.mark.parametrize("content, error, message", NOT_XLSX)
def test_other_kinds_of_file_are_named(tmp_path, content, error, message):
    path = tmp_path / "book.xlsx"
    path.write_bytes(content)
    with open(path, "rb") as opened:
        for source, name in ((path, str(path)), (io.BytesIO(content), "<file object>"),
                             (opened, str(path))):
            with pytest.raises(error) as info:
                tabrix.load_workbook(source)
            assert str(info.value) == message.format(name)
            assert isinstance(info.value, OSError)


def test_a_refused_save_writes_nothing_to_a_file_object():
    sink = io.BytesIO()
    with pytest.raises(ValueError, match="a workbook needs at least one sheet"):
        tabrix.Workbook().save(sink)
    assert sink.getvalue() == b""


def test_error_classes_are_exported_and_nested():
    assert issubclass(tabrix.NotAnXlsxError, OSError)
    for cls in (tabrix.EncryptedFileError, tabrix.XlsFileError, tabrix.OdsFileError):
        assert issubclass(cls, tabrix.NotAnXlsxError)
        assert cls.__doc__


@pytest.mark.parametrize("make, error, code", [
    (lambda p: p / "missing.xlsx", FileNotFoundError, errno.ENOENT),
    (lambda p: p, IsADirectoryError, errno.EISDIR),
])
def test_path_like_system_errors_carry_errno_and_filename(tmp_path, make, error, code):
    path = make(tmp_path)
    with pytest.raises(error) as info:
        tabrix.load_workbook(pathlib.Path(path))
    assert (info.value.errno, info.value.filename) == (code, str(path))
    assert info.value.strerror == f"Cannot open file: {path}: {os.strerror(code)}"
