"""The tables: medians per contender, the ratio to tabrix, and the goals."""
import datetime
import os
import platform
import statistics
import subprocess
import sys

import data

def describe_cores(cpus):
    cpus = sorted(cpus)
    spans, start = [], cpus[0]
    for a, b in zip(cpus, cpus[1:] + [None]):
        if b != a + 1:
            spans.append(f"{start}-{a}" if a != start else f"{a}")
            start = b
    return ",".join(spans)


PACKAGES = ["tabrix", "XlsxWriter", "PyExcelerate", "rustpy-xlsxwriter", "python-calamine",
            "fastexcel", "pandas", "polars", "pyarrow"]


def versions():
    code = ("import importlib.metadata as m, json\n"
            "out = {}\n"
            f"for p in {PACKAGES!r}:\n"
            "    try: out[p] = m.version(p)\n"
            "    except Exception: out[p] = 'not installed'\n"
            "try:\n"
            "    import tabrix, _tabrix; out['tabrix'] += ' (' + _tabrix.__file__ + ')'\n"
            "except Exception as e: out['tabrix'] = 'cannot import: %s' % e\n"
            "print(json.dumps(out))")
    import json
    res = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    try:
        return json.loads(res.stdout)
    except ValueError:
        return {}


def print_header(r):
    a = r.args
    print(f"tabrix benchmark, {datetime.datetime.now():%Y-%m-%d %H:%M}, "
          f"Python {platform.python_version()}, {os.cpu_count()} cores on the machine, "
          f"{len(r.allowed)} allowed")
    print(f"contenders pinned to cores {describe_cores(r.cpus)} ({len(r.cpus)}); "
          f"{a.runs} runs each, every run a fresh process, contenders alternating; "
          f"load average now {os.getloadavg()[0]:.1f}")
    print("time: median of the timed operation inside the child (imports and input "
          "preparation excluded); proc: whole child process; cpu: user+sys of the operation "
          "(all threads); peak: ru_maxrss of the child; +op: its peak over the RSS before "
          "the operation")
    print("x tabrix: the contender's time over the fastest tabrix entry's; check: the "
          "written file read back with python-calamine, every cell (readers: sampled rows)")
    for p, v in versions().items():
        print(f"  {p:<18} {v}")
    sys.stdout.flush()


def med(values):
    return statistics.median(values) if values else float("nan")


def summary(st):
    runs = st["runs"]
    return {"seconds": med([x["seconds"] for x in runs]), "wall": med([x["wall"] for x in runs]),
            "cpu": med([x["cpu"] for x in runs]),
            "peak_mb": med([x["maxrss_kb"] for x in runs]) / 1024,
            "op_mb": med([max(0, x["hwm_kb"] - x["rss_before_kb"]) for x in runs]) / 1024}


def reference_label(table):
    best = None
    for label, st in table["stats"].items():
        if label.startswith("tabrix") and not st["floor"] and st["runs"]:
            t = summary(st)["seconds"]
            if best is None or t < best[0]:
                best = (t, label)
    return best and best[1]


def reference(table):
    label = reference_label(table)
    return summary(table["stats"][label])["seconds"] if label else None


def rss_profile(run, points=10):
    """RSS (MB) at each tenth of the run's duration, from the parent's samples."""
    samples = run.get("samples") or []
    if not samples:
        return []
    end = samples[-1][0]
    out, i = [], 0
    for p in range(1, points + 1):
        t = end * p / points
        while i + 1 < len(samples) and samples[i + 1][0] <= t:
            i += 1
        out.append(samples[i][1] / 1024)
    return out


def print_table(table, r):
    ref = reference(table)
    lo, hi = table["load"]
    print(f"\n{table['scenario']}: {table['title']}")
    print(f"  cores {describe_cores(table['cpus'])} ({len(table['cpus'])}), "
          f"load average {lo:.1f} -> {hi:.1f}")
    stream = table["scenario"].startswith("stream")
    cells = (table["rows"] + 1) * data.COLS * table.get("width", 1)
    head = f"  {'contender':<42}{'time s':>9}{'x tabrix':>10}{'proc s':>8}{'cpu s':>8}" \
           f"{'peak MB':>9}{'+op MB':>8}"
    if stream:
        head += f"{'ns/cell':>9}"
    print(head + "  check")
    notes = []
    for label, st in table["stats"].items():
        name = label if not st["floor"] else label
        if st.get("skip"):
            print(f"  {name:<42}  skipped: {st['skip']}")
            continue
        if st.get("error"):
            print(f"  {name:<42}  ERROR: {st['error']}")
            continue
        s = summary(st)
        ratio = f"{s['seconds'] / ref:.2f}" if ref else "-"
        line = f"  {name:<42}{s['seconds']:>9.3f}{ratio:>10}{s['wall']:>8.2f}{s['cpu']:>8.2f}" \
               f"{s['peak_mb']:>9.0f}{s['op_mb']:>8.0f}"
        if stream:
            line += f"{s['seconds'] / cells * 1e9:>9.0f}"
        check = st.get("check", "-")
        if len(check) > 40:
            notes.append(f"  [{len(notes) + 1}] {label}: {check}")
            check = f"{check.split(':')[0]} [{len(notes)}]"
        print(line + "  " + check)
        if stream:
            runs = sorted(st["runs"], key=lambda x: x["seconds"])
            prof = rss_profile(runs[len(runs) // 2])
            if prof:
                print(f"  {'':<42}RSS MB at each tenth of the run: "
                      + " ".join(f"{v:.0f}" for v in prof))
    for n in notes:
        print(n)
    sys.stdout.flush()


def model_table(r, rows):
    sizes = sorted({max(100, rows // 20), max(100, rows // 5), rows})
    tables = []
    for size in sizes:
        t = r.run_scenario("model", size, "sheet", None, r.cpus,
                           title=f"{r.cells_text(size)} cells", quiet=True)
        if t:
            tables.append(t)
    print("\nmodel: bytes per cell of the tabrix model (RSS growth over the cells, "
          "median of the runs)")
    print(f"  {'cells':>12}{'loaded':>10}{'built with append':>20}")
    for t in tables:
        vals = []
        for label in ("tabrix loaded", "tabrix built with append"):
            st = t["stats"][label]
            if st.get("skip") or st.get("error"):
                vals.append(st.get("skip") or st.get("error"))
            else:
                vals.append(f"{med([x['extra']['bytes_per_cell'] for x in st['runs']]):.1f}")
        print(f"  {(t['rows'] + 1) * data.COLS:>12,}{vals[0]:>10}{vals[1]:>20}")
    sys.stdout.flush()


# ---------------------------------------------------------------- goals

def find(r, scenario, prefix, ncpus=None):
    for t in r.results:
        if t["scenario"] != scenario or (ncpus is not None and len(t["cpus"]) != ncpus):
            continue
        for label, st in t["stats"].items():
            if label.startswith(prefix) and st["runs"]:
                return summary(st)["seconds"]
    return None


def print_goals(r):
    lines = []
    full = r.args.rows == 100_000

    def ratio(name, scenario, ours, theirs, target, ncpus=None):
        if not any(t["scenario"] == scenario for t in r.results):
            return
        a, b = find(r, scenario, ours, ncpus), find(r, scenario, theirs, ncpus)
        if a is None or b is None:
            lines.append(f"  {name:<62} not measured in this run")
            return
        x = b / a
        lines.append(f"  {name:<62} {x:6.2f}x (target {target}x): "
                     f"{'met' if x >= target else 'MISSED'}")

    for n in sorted({len(t["cpus"]) for t in r.results if t["scenario"] == "read"}):
        # the goals name 1, 4 and all (15) cores
        target = {1: 2, 4: 4}.get(n, 5 if n >= 15 else None)
        if target is None:
            continue
        ratio(f"1/2. load + values vs python-calamine, {n} core{'s' if n > 1 else ''}",
              "read", "tabrix", "python-calamine", target, n)
    for n in sorted({len(t["cpus"]) for t in r.results if t["scenario"] == "load"}):
        t = find(r, "load", "tabrix", n)
        if n == 1 and t is not None:
            met = "met" if t <= 0.27 else "MISSED"
            lines.append(f"  {'1. load alone on 1 core, 1M cells (target <= 0.27 s)':<62} "
                         f"{t:6.3f} s: {met if full else 'not at 1M cells'}")
    ratio("3. read_frame vs pandas.read_excel (calamine)", "frame-read",
          "tabrix.read_frame", "pandas.read_excel", 3)
    ratio("3. read_frame vs fastexcel to Arrow", "frame-read", "tabrix.read_frame",
          "fastexcel", 2)
    ratio("3. write_frame vs DataFrame.to_excel (XlsxWriter)", "frame-write",
          "tabrix.write_frame", "pandas.to_excel", 5)
    ratio("4. styled write, style_range vs XlsxWriter", "styled", "tabrix style_range",
          "XlsxWriter", 40)
    for scenario, ours, mem in (("stream-write", "tabrix.stream_writer", "tabrix in memory"),
                                ("stream-read", "tabrix.iter_rows", "tabrix in memory")):
        t = next((t for t in r.results if t["scenario"] == scenario), None)
        if t is None:
            continue
        st = t["stats"].get(ours)
        if not st or not st["runs"]:
            lines.append(f"  {'5. ' + scenario + ' (' + ours + ')':<62} not measured in this run")
            continue
        runs = sorted(st["runs"], key=lambda x: x["seconds"])
        prof = rss_profile(runs[len(runs) // 2])
        grow = max(prof[2:]) - prof[1] if len(prof) > 2 else float("nan")
        t_mem = find(r, scenario, mem)
        x = t_mem / summary(st)["seconds"] if t_mem else None
        speed = f", {x:.2f}x the in-memory speed" if x else ""
        met = "met" if grow < 10 and x and x >= 1 else "MISSED"
        lines.append(f"  {'5. ' + scenario + ' (' + ours + ')':<62} RSS grows {grow:.0f} MB "
                     f"after the first fifth of the run{speed} (target: flat, >= 1x): {met}")
    model = [t for t in r.results if t["scenario"] == "model"]
    if model:
        worst = max(med([x["extra"]["bytes_per_cell"] for x in t["stats"]["tabrix loaded"]["runs"]])
                    for t in model if t["stats"]["tabrix loaded"]["runs"])
        lines.append(f"  {'6. loaded model, worst bytes per cell over the sizes':<62} "
                     f"{worst:6.1f} (target <= 40): {'met' if worst <= 40 else 'MISSED'}")
    if lines:
        print("\ngoals" + ("" if full else " (sizes differ from the goals' 1M cells)"))
        print("\n".join(lines))
