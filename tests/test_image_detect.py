"""Picture format and pixel-size detection, seen through Image objects and the
extents of saved drawings."""
import re
import struct
import zipfile

import pytest

import tabrix

EMU = 9525
DEFAULT_EMU = 2743200
PNG_SIG = b"\x89PNG\r\n\x1a\n"
UNRECOGNISED = ("Cannot determine image format from bytes-like input: unrecognised magic "
                "bytes. Pass a recognisable PNG/JPEG/GIF image, or supply an explicit "
                'format="png"|"jpeg"|"gif" keyword argument.')


def png(width, height):
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return PNG_SIG + struct.pack(">I", 13) + b"IHDR" + ihdr + b"\0\0\0\0"


def gif(width, height, version=b"89a"):
    return b"GIF" + version + struct.pack("<HH", width, height) + b"\0\0\0"


def bmp(width, height):
    header = b"BM" + struct.pack("<IHHI", 0, 0, 0, 54)
    info = struct.pack("<IiiHH", 40, width, height, 1, 24)
    return header + info + b"\0" * 24


def segment(marker, body):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(body) + 2) + body


def sof(marker, width, height):
    return segment(marker, struct.pack(">BHHB", 8, height, width, 3) + b"\0" * 9)


def jpeg(*segments):
    return b"\xff\xd8" + b"".join(segments) + b"\xff\xd9"


APP0 = segment(0xE0, b"JFIF\0\x01\x01\0\0\x01\0\x01\0\0")


def saved_extent(tmp_path, image):
    wb = tabrix.Workbook()
    ws = wb.create_sheet("S")
    ws.add_image(image, "B2")
    path = str(tmp_path / "pic.xlsx")
    wb.save(path)
    with zipfile.ZipFile(path) as z:
        drawing = z.read("xl/drawings/drawing1.xml").decode()
    cx, cy = re.search(r'<xdr:ext cx="(\d+)" cy="(\d+)"/>', drawing).groups()
    return int(cx), int(cy)


@pytest.mark.parametrize("data, ext", [
    (png(1, 1), "png"),
    (PNG_SIG, "png"),                    # the signature alone is enough
    (b"\xff\xd8\xff", "jpeg"),           # three bytes suffice for JPEG
    (jpeg(APP0, sof(0xC0, 2, 2)), "jpeg"),
    (b"GIF87a", "gif"),
    (gif(1, 1), "gif"),
])
def test_format_from_bytes(data, ext):
    assert tabrix.Image(data).ext == ext


@pytest.mark.parametrize("data", [
    PNG_SIG[:7],                 # PNG needs all eight signature bytes
    b"\x89PNG\r\n\x1a\x0b",
    b"GIF90a" + b"\0" * 8,      # unknown GIF version
    b"GIF8",
    bmp(4, 4),                   # BMP is recognised by size only
    b"\xff\xd8",                 # too short
    b"\xff\xd8\x00\x00\x00\x00\x00\x00",
    b"hello world",
])
def test_unrecognised_bytes_need_an_explicit_format(data):
    with pytest.raises(ValueError) as e:
        tabrix.Image(data)
    assert str(e.value) == UNRECOGNISED


@pytest.mark.parametrize("fmt, ext", [
    ("JPG", "jpeg"), ("jPg", "jpeg"), ("JPEG", "jpeg"), ("jpeg", "jpeg"),
    ("Png", "png"), ("GIF", "gif"),
])
def test_explicit_format_is_normalised(fmt, ext):
    assert tabrix.Image(b"not a picture", format=fmt).ext == ext


def test_unsupported_explicit_format_names_the_given_text():
    with pytest.raises(ValueError) as e:
        tabrix.Image(png(1, 1), format="BMP")
    assert str(e.value) == 'Unsupported format BMP: expected one of "png", "jpeg", "gif"'


@pytest.mark.parametrize("name, ext", [
    ("photo.JPG", "jpeg"),
    ("a.b.Png", "png"),
    ("pic.tiffanyx", "tiffany"),     # at most seven characters
    ("noext", ""),
])
def test_extension_of_a_path_is_normalised(tmp_path, name, ext):
    path = tmp_path / name
    path.write_bytes(png(3, 3))
    assert tabrix.Image(str(path)).ext == ext


@pytest.mark.parametrize("data, fmt, size", [
    (png(300, 200), None, (300, 200)),
    (png(300, 200)[:23], "png", None),             # PNG header needs 24 bytes
    (gif(17, 9), None, (17, 9)),
    (gif(17, 9, b"12a"), "gif", (17, 9)),          # size read from any GIF version
    (gif(17, 9)[:9], "gif", None),
    (jpeg(APP0, sof(0xC0, 640, 480)), None, (640, 480)),
    (jpeg(sof(0xC1, 33, 44)), None, (33, 44)),
    (jpeg(APP0, segment(0xDB, b"\0" * 65), sof(0xC2, 1024, 768)), None, (1024, 768)),
    (jpeg(APP0, sof(0xC3, 640, 480)), None, None),  # lossless frames are not read
    (jpeg(APP0, b"\xff\xe1\x00\x00", sof(0xC0, 5, 5)), None, None),  # zero-length segment
    (jpeg(APP0, b"\x00" + sof(0xC0, 5, 5)), None, None),  # fill byte: no marker
    (jpeg(segment(0xE0, b"\0" * 4000)), None, None),      # segment runs past the end
    (b"\xff\xd8\xff\xc0\x00\x11\x08\x00\x07\x00", None, None),  # 10 bytes: too short
    (b"\xff\xd8" + segment(0xFE, b"x") + b"\xff\xc0\x00\x11\x08\x00\x07\x00\x09", None,
     (9, 7)),
])
def test_pixel_size_from_header(tmp_path, data, fmt, size):
    image = tabrix.Image(data, format=fmt) if fmt else tabrix.Image(data)
    expected = (size[0] * EMU, size[1] * EMU) if size else (DEFAULT_EMU, DEFAULT_EMU)
    assert saved_extent(tmp_path, image) == expected


@pytest.mark.parametrize("height", [30, -30])
def test_bmp_size_from_a_file_any_row_order(tmp_path, height):
    path = tmp_path / "pic.bmp"
    path.write_bytes(bmp(40, height))
    assert saved_extent(tmp_path, tabrix.Image(str(path))) == (40 * EMU, 30 * EMU)


def test_display_size_wins_over_detected_size(tmp_path):
    image = tabrix.Image(png(300, 50), width=100)
    assert saved_extent(tmp_path, image) == (100 * EMU, 50 * EMU)
