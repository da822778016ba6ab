import base64
import os
import shutil
import subprocess
import sys
import textwrap
import hashlib

import pytest

import tabrix

SPIN = 100000


def legacy_hash(password):
    data = password.encode("utf-8")

    def rotate(x):
        return ((x << 1) & 0x7FFF) | ((x >> 14) & 1)

    h = 0
    for byte in reversed(data):
        h = rotate(h) ^ byte
    h = rotate(h) ^ (len(data) & 0xFFFF) ^ 0xCE4B
    return "%04X" % h


def iterated_hash(password, salt):
    h = hashlib.sha512(salt + password.encode("utf-16-le")).digest()
    for i in range(SPIN):
        h = hashlib.sha512(h + i.to_bytes(4, "little")).digest()
    return base64.b64encode(h).decode()


def check_hashed(password, legacy, algorithm, hash_value, salt_value, spin):
    assert legacy == legacy_hash(password)
    assert algorithm == "SHA-512"
    assert spin == SPIN
    assert len(hash_value) == 88 and hash_value.endswith("==")
    assert len(salt_value) == 24 and salt_value.endswith("==")
    salt = base64.b64decode(salt_value)
    assert len(salt) == 16
    assert hash_value == iterated_hash(password, salt)


# ASCII, accented (two UTF-8 bytes, one UTF-16 unit), CJK (three bytes, one
# unit), an emoji (four bytes, a surrogate pair), and salted messages of 112
# and 128 bytes (the padding boundaries of one block) and of several blocks.
@pytest.mark.parametrize("password", [
    "secret", "pässwörd", "密码", "a\U0001F600b", "x" * 48, "y" * 56, "z" * 300,
])
def test_sheet_protection_password_matches_independent_hash(password):
    p = tabrix.SheetProtection(password=password)
    check_hashed(password, p.password, p.algorithm_name, p.hash_value, p.salt_value,
                 p.spin_count)


def test_setter_and_workbook_protection_hash_the_same_way():
    p = tabrix.SheetProtection()
    p.password = "hunter2"
    check_hashed("hunter2", p.password, p.algorithm_name, p.hash_value, p.salt_value,
                 p.spin_count)
    w = tabrix.WorkbookProtection(workbook_password="wb", revisions_password="rev")
    check_hashed("wb", w.workbook_password, w.algorithm_name, w.hash_value, w.salt_value,
                 w.spin_count)
    assert w.revisions_password == legacy_hash("rev")


@pytest.mark.parametrize("password, expected", [
    ("test", "CBEB"),       # the long-known value of the legacy algorithm
    ("password", "83AF"),
    ("x" * 40, legacy_hash("x" * 40)),  # longer than the 15-bit rotation
    ("i" * 32768, "0005"),  # the length reaches bit 15: leading zeros are kept
])
def test_legacy_hash_known_values(password, expected):
    assert tabrix.SheetProtection(password=password).password == expected
    assert tabrix.WorkbookProtection(revisions_password=password).revisions_password == expected


def test_two_hashings_differ_in_salt_only():
    a = tabrix.SheetProtection(password="same")
    b = tabrix.SheetProtection(password="same")
    assert a.password == b.password
    assert a.salt_value != b.salt_value
    assert a.hash_value != b.hash_value


@pytest.mark.parametrize("empty", ["", None])
def test_empty_password_clears_every_hash_field(empty):
    p = tabrix.SheetProtection(password="x")
    p.password = empty
    assert (p.password, p.algorithm_name, p.hash_value, p.salt_value, p.spin_count) == \
        (None, None, None, None, 0)


def test_password_is_not_kept_anywhere(tmp_xlsx):
    wb = tabrix.Workbook()
    ws = wb.create_sheet("S")
    ws.protection = tabrix.SheetProtection(password="TopSecret42")
    wb.save(tmp_xlsx)
    import zipfile
    with zipfile.ZipFile(tmp_xlsx) as z:
        for name in z.namelist():
            data = z.read(name)
            assert b"TopSecret42" not in data
            assert "TopSecret42".encode("utf-16-le") not in data


# Makes the system's random source fail: getrandom() as on a kernel without
# it, and /dev/urandom as in a sandbox without the device.
NO_RANDOM_SHIM = r"""
#define _GNU_SOURCE
#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <sys/types.h>
#include <dlfcn.h>
ssize_t getrandom(void *buf, size_t len, unsigned flags) {
    (void)buf; (void)len; (void)flags;
    errno = ENOSYS;
    return -1;
}
static int refuse(const char *path) {
    return path && strcmp(path, "/dev/urandom") == 0;
}
#define WRAP(name)                                                      \
int name(const char *path, int flags, ...) {                            \
    va_list ap; va_start(ap, flags); int mode = va_arg(ap, int); va_end(ap); \
    if (refuse(path)) { errno = ENOENT; return -1; }                    \
    int (*real)(const char *, int, ...) =                               \
        (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, #name);       \
    return real(path, flags, mode);                                     \
}
WRAP(open)
WRAP(open64)
"""


@pytest.mark.skipif(bool(os.environ.get("LD_PRELOAD")) or not shutil.which("cc"),
                    reason="needs a C compiler and a process of our own to preload into")
def test_no_random_source_raises_instead_of_a_guessable_salt(tmp_path):
    src = tmp_path / "norandom.c"
    src.write_text(NO_RANDOM_SHIM)
    lib = tmp_path / "norandom.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(lib), str(src), "-ldl"], check=True)
    script = textwrap.dedent("""
        import tabrix
        for make in (lambda: tabrix.SheetProtection(password="secret"),
                     lambda: tabrix.WorkbookProtection(workbook_password="secret")):
            try:
                p = make()
            except OSError as e:
                print(e)
            else:
                print("salted", getattr(p, "salt_value", None))
        print(tabrix.SheetProtection(password="").salt_value)
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), LD_PRELOAD=str(lib),
               PYTHONHASHSEED="0")  # the interpreter needs no random bytes then
    run = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    # The reason is the one the first source gave.
    assert lines[:2] == ["Cannot make a password salt: no random bytes from the system "
                         "(Function not implemented)"] * 2
    assert lines[2] == "None"  # no password, no salt needed
