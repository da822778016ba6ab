"""Writes a large sheet with tabrix.stream_writer and reads it back with
tabrix.iter_rows, sampling the process's resident memory as it goes, to show
that neither grows with the sheet.

    python scripts/stream_rss.py --rows 1000000 --cols 100 [--path big.xlsx]

prints the resident memory at regular steps of each phase, its peak, and
the rate in cells per second. The rows cycle through a small set of
prepared rows (numbers, integers, pooled strings, dates), so that the
figures are the library's, not those of making the values.
"""
import argparse
import datetime as dt
import os
import resource
import sys
import tempfile
import time

import tabrix


def rss_mib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def sample_rows(cols, count=16):
    rows = []
    for k in range(count):
        row = []
        for c in range(cols):
            kind = c % 4
            if kind == 0:
                row.append(k * 1.25 + c)
            elif kind == 1:
                row.append(k * 1000 + c)
            elif kind == 2:
                row.append(f"label {(k * 7 + c) % 500}")
            else:
                row.append(dt.date(2020, 1 + k % 12, 1 + c % 28))
        rows.append(row)
    return rows


def report(phase, samples, cells, seconds):
    print(f"{phase}: {cells:,} cells in {seconds:.1f} s, "
          f"{cells / seconds / 1e6:.2f} M cells/s")
    print("  rows done      RSS MiB")
    for rows, mib in samples:
        print(f"  {rows:>11,}  {mib:10.1f}")
    print(f"  RSS from {min(m for _, m in samples):.1f} to {max(m for _, m in samples):.1f} MiB")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rows", type=int, default=100_000)
    ap.add_argument("--cols", type=int, default=100)
    ap.add_argument("--samples", type=int, default=20, help="RSS samples per phase")
    ap.add_argument("--path", help="file to write (default: a temporary file, removed after)")
    ap.add_argument("--keep", action="store_true", help="keep the file")
    args = ap.parse_args()
    path = args.path or os.path.join(tempfile.gettempdir(), f"stream_rss_{os.getpid()}.xlsx")
    step = max(1, args.rows // args.samples)
    rows = sample_rows(args.cols)
    cells = args.rows * args.cols
    print(f"{args.rows:,} rows x {args.cols} columns = {cells:,} cells -> {path}")
    print(f"RSS at start: {rss_mib():.1f} MiB")

    samples = []
    t = time.perf_counter()
    with tabrix.stream_writer(path) as w:
        sheet = w.add_sheet("Data")
        append = sheet.append
        for i in range(args.rows):
            append(rows[i & 15])
            if i % step == 0:
                samples.append((i, rss_mib()))
        samples.append((args.rows, rss_mib()))
    report("write", samples, cells, time.perf_counter() - t)
    print(f"  file: {os.path.getsize(path) / 2**20:,.1f} MiB")

    samples = []
    seen = 0
    t = time.perf_counter()
    for row in tabrix.iter_rows(path):
        if seen % step == 0:
            samples.append((seen, rss_mib()))
        seen += 1
    samples.append((seen, rss_mib()))
    report("read", samples, seen * args.cols, time.perf_counter() - t)
    if seen != args.rows:
        print(f"read {seen:,} rows, expected {args.rows:,}", file=sys.stderr)
        return 1
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"peak RSS of the process: {peak:.1f} MiB")
    if not args.keep:
        os.unlink(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
