#!/usr/bin/env python3
"""Counts of what a load and a save keep, over the interop corpus and the
files the tests make with XlsxWriter:

    PYTHONPATH=BUILD_DIR:python python scripts/fidelity_report.py [-v] [--table] [--no-render]

-v lists every problem by file, --owners groups them by who fixes them,
--table prints the expected-faults table of tests/test_fidelity.py."""
import argparse
import collections
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import fidelity_support as fs  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("-v", "--verbose", action="store_true")
    ap.add_argument("--owners", action="store_true")
    ap.add_argument("--table", action="store_true")
    ap.add_argument("--no-render", action="store_true")
    args = ap.parse_args()
    sys.path.insert(0, os.path.dirname(fs.__file__))
    from test_fidelity import NO_CSV

    start = time.time()
    trips, found = {}, collections.defaultdict(dict)
    for name in fs.case_names():
        data = fs.original_bytes(name)
        try:
            saved, _ = fs.round_trip(data)
        except Exception as e:  # a file that does not round-trip is counted as lost
            found[name]["parts"] = [f"load or save failed: {type(e).__name__}: {e}"]
            continue
        trips[name] = (data, saved)
    parts = kept = must = identical = dropped = 0
    for name, (data, saved) in trips.items():
        problems, reports = fs.compare_packages(data, saved)
        found[name]["parts"] = problems
        parts += len(reports)
        kept += sum(r.kept for r in reports)
        # Calculation chains may be left out; they are counted apart.
        dropped += sum(not r.kept and r.content_type in fs.MAY_DROP_TYPES for r in reports)
        must += sum(r.must_be_identical and r.kept for r in reports)
        identical += sum(r.must_be_identical and r.kept and r.byte_identical for r in reports)
    render = not args.no_render and fs.can_render()
    csv_same = pages_same = csv_files = 0
    if render:
        no_csv = {fs.digest(d) for n in NO_CSV if n in trips for d in trips[n]}
        drawn = fs.render_all([(name, d) for name, pair in trips.items() for d in pair], no_csv)
        for name, (data, saved) in trips.items():
            orig, back = drawn[(name, fs.digest(data))], drawn[(name, fs.digest(saved))]
            csv_p, page_p = fs.compare_renderings(orig, back)
            if name not in NO_CSV:
                csv_files += 1
                csv_same += not csv_p
                found[name]["csv"] = csv_p
            pages_same += not page_p
            found[name]["pages"] = page_p
    files = len(fs.case_names())
    clean = sum(not found[n].get("parts") for n in fs.case_names())
    print(f"files: {files} ({files - len(fs.XLSXWRITER_CASES)} corpus, {len(fs.XLSXWRITER_CASES)} XlsxWriter)")
    print(f"files with every part and element kept: {clean} of {files}")
    print(f"parts kept: {kept} of {parts}" + (f" ({dropped} calculation chains left out)" if dropped else ""))
    print(f"byte-identical parts the model does not edit: {identical} of {must} kept")
    if render:
        print(f"CSV same: {csv_same} of {csv_files}" + (f" ({len(NO_CSV)} not exported: {', '.join(sorted(NO_CSV))})"
                                                       if NO_CSV else ""))
        print(f"pages same: {pages_same} of {len(trips)}")
    print(f"({time.time() - start:.1f} s)")
    if args.verbose:
        for name in fs.case_names():
            for check, problems in found[name].items():
                for p in problems:
                    print(f"{name} [{check}] {p}")
    if args.owners:
        by = collections.defaultdict(list)
        for name in fs.case_names():
            for check, problems in found[name].items():
                for p in problems:
                    by[fs.owner(p) if check == "parts" else "render"].append(f"{name} [{check}] {p}")
        for who, items in sorted(by.items()):
            print(f"\n== {who}: {len(items)}")
            for line in items:
                print("  " + line[:300])
    if args.table:
        print("EXPECTED_FAULTS = {")
        for name in fs.case_names():
            for check in ("parts", "csv", "pages"):
                problems = found[name].get(check)
                if problems:
                    reason = fs.summarize(problems) if check == "parts" else problems[0]
                    print(f"    ({name!r}, {check!r}):\n        {reason[:400]!r},")
        print("}")


if __name__ == "__main__":
    main()
