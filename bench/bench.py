"""tabrix side by side with the libraries users pick instead, on the same data.

Every run of every contender is a fresh interpreter; contenders alternate
within each round; the tables show medians. Written files are read back with
python-calamine and checked cell by cell.

    python bench/bench.py                   # every scenario, 100,000 rows x 10 columns
    python bench/bench.py --quick           # small sizes, 3 runs: a smoke run
    python bench/bench.py --cpus 1          # every contender pinned to the same one core
    python bench/bench.py --only read,load --runs 7
    python bench/bench.py --list            # the scenarios and their contenders
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import cases  # noqa: E402
import cases_scale  # noqa: E402,F401
import data  # noqa: E402
import report  # noqa: E402

CHILD = os.path.join(HERE, "child.py")

# name, title, rows setting, what it reads (or None for a writer), how a written file is checked
SCENARIOS = [
    ("write", "write {cells} cells from Python rows", "rows", None, "sheet"),
    ("styled", "styled write: font + fill on every cell, {cells} cells", "rows", None, "sheet"),
    ("frame-write", "a DataFrame of {cells} cells to a file", "rows", None, "sheet"),
    ("read", "read {cells} cells to Python values (load + every value)", "rows", "sheet", None),
    ("frame-read", "read {cells} cells to Arrow / a DataFrame", "rows", "sheet", None),
    ("load", "load alone, {cells} cells", "rows", "sheet", None),
    ("cores", "read to Python values and load alone on 1, 4 and all cores", "rows", "sheet",
     None),
    ("sheets8-write", "write 8 sheets of {sheet_cells} cells", "sheet_rows", None, "sheets8"),
    ("sheets8-read", "read 8 sheets of {sheet_cells} cells to Python values", "sheet_rows",
     "sheets8", None),
    ("files-write", "write {files} small files of {cells} cells", "file_rows", None, "files"),
    ("files-read", "read {files} small files of {cells} cells to Python values", "file_rows",
     "files", None),
    ("stream-write", "streaming write of {cells} cells (rows made as they are written)",
     "stream_rows", None, "sheet"),
    ("stream-read", "streaming read of {cells} cells (rows dropped as they come)",
     "stream_rows", "stream", None),
    ("model", "bytes per cell of the tabrix model", "rows", "sheet", None),
]
# Which write case makes the input a reader scenario reads (XlsxWriter: what
# most files in the wild look like; the streaming file is too large for it).
MAKERS = {"sheet": [("write", "XlsxWriter")], "sheets8": [("sheets8-write", "XlsxWriter")],
          "files": [("files-write", "XlsxWriter")],
          "stream": [("stream-write", "tabrix.stream_writer"),
                     ("stream-write", "tabrix in memory (append + save)")]}


def parse_cores(text):
    out = []
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        out.extend(range(int(lo), int(hi or lo) + 1))
    return out


class Runner:
    def __init__(self, args):
        self.args = args
        self.tmp = args.keep or tempfile.mkdtemp(prefix="tabrix-bench-")
        os.makedirs(self.tmp, exist_ok=True)
        self.allowed = sorted(os.sched_getaffinity(0))
        if args.cores:
            self.cpus = parse_cores(args.cores)
        elif args.cpus:
            if args.cpus > len(self.allowed):
                raise SystemExit(f"--cpus {args.cpus}: only {len(self.allowed)} cores here")
            self.cpus = self.allowed[:args.cpus]
        else:
            self.cpus = list(self.allowed)
        self.inputs = {}
        self.results = []

    def child(self, job):
        """Runs one child; returns (its result dict, wall seconds, rusage)."""
        fd, result = tempfile.mkstemp(dir=self.tmp, suffix=".json")
        os.close(fd)
        job = dict(job, result=result)
        err = open(os.path.join(self.tmp, "child.err"), "w+")
        t0 = time.perf_counter()
        proc = subprocess.Popen([sys.executable, CHILD, json.dumps(job)],
                                stdin=subprocess.DEVNULL, stdout=err, stderr=err)
        _, status, ru = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - t0
        proc.returncode = os.waitstatus_to_exitcode(status)
        with open(result) as f:
            text = f.read()
        os.unlink(result)
        if proc.returncode != 0 or not text:
            err.seek(0)
            lines = [ln for ln in err.read().splitlines() if ln.strip()]
            err.close()
            return {"error": lines[-1] if lines else f"exit {proc.returncode}"}, wall, ru
        err.close()
        return json.loads(text), wall, ru

    def make_input(self, kind, rows):
        width = self.args.stream_width if kind == "stream" else 1
        key = (kind, rows, self.args.files if kind == "files" else 0, width)
        if key in self.inputs:
            return self.inputs[key]
        path = os.path.join(self.tmp, f"in-{kind}-{rows}-{width}"
                            + ("" if kind == "files" else ".xlsx"))
        if kind == "files":
            os.makedirs(path, exist_ok=True)
        last = None
        for scenario, label in MAKERS[kind]:
            job = {"scenario": scenario, "contender": label, "rows": rows, "out": path,
                   "files": self.args.files, "width": width}
            res = self.child(job)[0]
            if "seconds" in res:
                check = self.child(dict(job, verify=kind if kind != "stream" else "sheet"))[0]
                if check.get("status") in ("ok", "inexact"):
                    self.inputs[key] = path
                    return path
                last = f"{label} wrote a file that reads back {check.get('check') or check.get('error')}"
            else:
                last = res.get("skip") or res.get("error")
        raise SystemExit(f"cannot make the {kind} input: {last}")

    def rows_for(self, setting):
        a = self.args
        return {"rows": a.rows, "sheet_rows": a.sheet_rows, "file_rows": a.file_rows,
                "stream_rows": a.stream_rows}[setting]

    def run_scenario(self, name, rows, reads, verify, cpus, contenders=None, title="",
                     quiet=False):
        a = self.args
        labels = contenders or cases.contenders(name)
        if a.contenders:
            keep = tuple(p.strip() for p in a.contenders.split(","))
            labels = [x for x in labels if x[0].startswith(keep)]
        if not labels:
            return None
        path = self.make_input(reads, rows) if reads else None
        load0 = os.getloadavg()[0]
        stats = {label: {"runs": [], "floor": floor} for label, floor in labels}
        sample = name.startswith("stream")
        width = a.stream_width if sample else 1
        job_base = {"files": a.files, "width": width}
        for rnd in range(a.runs):
            k = rnd % len(labels)
            for label, _ in labels[k:] + labels[:k]:
                st = stats[label]
                if st.get("skip") or st.get("error"):
                    continue
                out = os.path.join(self.tmp, f"out-{name}-{labels.index((label, st['floor']))}")
                if name.startswith("files"):
                    os.makedirs(out, exist_ok=True)
                else:
                    out += ".xlsx"
                job = {"scenario": name, "contender": label, "rows": rows, "path": path,
                       "out": out, "cpus": cpus, "files": a.files, "width": width,
                       "sample": a.sample_interval if sample else None}
                res, wall, ru = self.child(job)
                if "skip" in res or "error" in res:
                    st.update(res)
                    continue
                res.update(wall=wall, maxrss_kb=ru.ru_maxrss,
                           child_cpu=ru.ru_utime + ru.ru_stime)
                st["runs"].append(res)
                if "check" in res and "check" not in st:
                    st["check"] = res["check"]
                if verify and "check" not in st and not st["floor"]:
                    v = self.child(dict(job, verify=verify, cpus=None,
                                        styles=name == "styled"))[0]
                    st["check"] = v.get("check") or v.get("error")
        table = {"scenario": name, "title": title, "rows": rows, "cpus": cpus, "width": width,
                 "load": (load0, os.getloadavg()[0]), "stats": stats, "runs": a.runs}
        self.results.append(table)
        if not quiet:
            report.print_table(table, self)
            if a.profile:
                self.profile(table, dict(job_base, rows=rows, path=path, cpus=cpus))
        return table

    def profile(self, table, job):
        """One more run of the fastest tabrix entry under perf: where its time goes."""
        label = report.reference_label(table)
        if label is None or not shutil.which("perf"):
            print("  (no profile: " + ("perf is not installed" if label else "no tabrix run")
                  + ")")
            return
        name = table["scenario"]
        data_file = os.path.join(self.tmp, "perf.data")
        fd, result = tempfile.mkstemp(dir=self.tmp, suffix=".json")
        os.close(fd)
        out = os.path.join(self.tmp, f"out-{name}-profile")
        if name.startswith("files"):
            os.makedirs(out, exist_ok=True)
        else:
            out += ".xlsx"
        job = dict(job, scenario=name, contender=label, out=out, result=result,
                    repeat_for=2.0)
        rec = subprocess.run(["perf", "record", "-q", "-F", "2999", "-o", data_file, "--",
                              sys.executable, CHILD, json.dumps(job)],
                             capture_output=True, text=True)
        rep = subprocess.run(["perf", "report", "-i", data_file, "--stdio", "--no-children",
                              "--sort", "dso,symbol", "--percent-limit", "1"],
                             capture_output=True, text=True)
        lines = []
        for ln in rep.stdout.splitlines():
            m = re.match(r"\s*([\d.]+%)\s+(\S+)\s+\[.\]\s+(.*?)(\s+-\s+-)?\s*$", ln)
            if m:
                lines.append(f"{m[1]:>7}  {m[3][:70]:<70}  {m[2]}")
        print(f"  profile of {label} (perf, self time; the operation repeated for 2 s "
              "after one preparation, so start-up weighs little):")
        if rec.returncode != 0 or not lines:
            print("    perf failed: " + (rec.stderr or rep.stderr).strip().splitlines()[-1:][0]
                  if (rec.stderr or rep.stderr).strip() else "    perf gave nothing")
        by_dso = subprocess.run(["perf", "report", "-i", data_file, "--stdio", "--no-children",
                                 "--sort", "dso"], capture_output=True, text=True).stdout
        shares = re.findall(r"^\s*([\d.]+%)\s+(\S+)", by_dso, re.M)
        if shares:
            print("    by library: " + ", ".join(f"{d} {p}" for p, d in shares[:8]))
        for ln in lines[:18]:
            print("    " + ln)
        sys.stdout.flush()

    def cells_text(self, rows, width=1):
        return f"{(rows + 1) * data.COLS * width:,}"


def selected(name, only):
    if not only:
        return True
    return any(name == t or name.startswith(t + "-") for t in only)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rows", type=int, help="data rows of the main sheet (default 100,000)")
    ap.add_argument("--runs", type=int, help="runs per contender, the median is shown (5)")
    ap.add_argument("--cpus", type=int, help="pin every contender to the first N allowed cores")
    ap.add_argument("--cores", help="pin every contender to these cores, e.g. 0-3 or 2,5")
    ap.add_argument("--only", help="comma-separated scenarios (a prefix such as 'stream' "
                    "selects its group)")
    ap.add_argument("--contenders", help="comma-separated prefixes: run only the contenders "
                    "whose names start so (e.g. tabrix,floor)")
    ap.add_argument("--quick", action="store_true", help="small sizes and 3 runs")
    ap.add_argument("--sheet-rows", type=int, help="rows of each of the 8 sheets (rows / 4)")
    ap.add_argument("--files", type=int, help="how many small files (1,000)")
    ap.add_argument("--file-rows", type=int, default=20, help="rows of each small file (20)")
    ap.add_argument("--stream-rows", type=int,
                    help="rows of the streaming scenarios (200,000)")
    ap.add_argument("--stream-width", type=int, default=1,
                    help="copies of the ten columns in each streamed row (a sheet holds "
                    "at most 1,048,576 rows: 100M cells are --stream-rows 999999 "
                    "--stream-width 10)")
    ap.add_argument("--sample-interval", type=float, default=0.01,
                    help="seconds between RSS samples of the streaming runs")
    ap.add_argument("--keep", help="folder for the files (kept); default a temporary one")
    ap.add_argument("--json", help="write every run's figures to this file")
    ap.add_argument("--profile", action="store_true",
                    help="after each table, profile the fastest tabrix entry once with perf")
    ap.add_argument("--list", action="store_true", help="list scenarios and contenders")
    a = ap.parse_args()
    if a.list:
        for name, title, *_ in SCENARIOS:
            print(f"{name}: {title}")
            if name != "cores":
                for label, floor in cases.contenders(name):
                    print(f"    {label}")
        return
    quick = a.quick
    a.rows = a.rows or (10_000 if quick else 100_000)
    a.runs = a.runs or (3 if quick else 5)
    a.sheet_rows = a.sheet_rows or max(1, a.rows // 4)
    a.files = a.files or (50 if quick else 1000)
    a.stream_rows = a.stream_rows or (20_000 if quick else 200_000)
    only = [t.strip() for t in a.only.split(",")] if a.only else None
    if only:
        known = {s[0] for s in SCENARIOS}
        bad = [t for t in only if not any(n == t or n.startswith(t + "-") for n in known)]
        if bad:
            raise SystemExit(f"--only: unknown scenario {', '.join(bad)} "
                             f"(known: {', '.join(sorted(known))})")
    r = Runner(a)
    report.print_header(r)
    start = time.perf_counter()
    try:
        for name, title, setting, reads, verify in SCENARIOS:
            if not selected(name, only):
                continue
            rows = r.rows_for(setting)
            width = a.stream_width if name.startswith("stream") else 1
            title = title.format(cells=r.cells_text(rows, width), files=f"{a.files:,}",
                                 sheet_cells=r.cells_text(rows))
            if name == "cores":
                if (a.cpus or a.cores) and not only:
                    continue
                for n in sorted({1, min(4, len(r.allowed)), len(r.allowed)}):
                    cpus = r.allowed[:n]
                    for sub in ("read", "load"):
                        r.run_scenario(sub, rows, reads, None, cpus,
                                       title=f"{sub} on {n} core{'s' if n > 1 else ''}: "
                                       f"{r.cells_text(rows)} cells")
            elif name == "model":
                report.model_table(r, rows)
            else:
                r.run_scenario(name, rows, reads, verify, r.cpus, title=title)
        report.print_goals(r)
        print(f"\n{time.perf_counter() - start:.0f} s in all; load average now "
              f"{os.getloadavg()[0]:.1f}")
    finally:
        if a.json:
            with open(a.json, "w") as f:
                json.dump(r.results, f, indent=1)
        if not a.keep:
            shutil.rmtree(r.tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
