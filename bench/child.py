"""One contender's run, in a fresh interpreter: python child.py JOB_JSON.

The affinity mask is set before anything else is imported, so libraries
that size their thread pools at import see the cores they are given.
"""
import json
import os
import sys

JOB = json.loads(sys.argv[1])
if JOB.get("cpus"):
    os.sched_setaffinity(0, JOB["cpus"])

import gc  # noqa: E402
import resource  # noqa: E402
import time  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cases  # noqa: E402
import cases_scale  # noqa: E402,F401
import data  # noqa: E402


class Ctx:
    def __init__(self, job):
        self.rows = job["rows"]
        self.path = job.get("path")
        self.out = job.get("out")
        self.files = job.get("files", 0)
        self.width = job.get("width", 1)
        self.extra = {}


def cpu_seconds():
    ru = resource.getrusage(resource.RUSAGE_SELF)
    return ru.ru_utime + ru.ru_stime


def status_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


class Sampler:
    """RSS of this process every `interval` seconds, on a thread, while the
    operation runs (the thread sleeps in between, so it costs next to nothing)."""

    def __init__(self, interval):
        import threading
        self.interval, self.samples = interval, []
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        page = os.sysconf("SC_PAGE_SIZE")
        while True:
            with open("/proc/self/statm") as f:
                self.samples.append((time.perf_counter(), int(f.read().split()[1]) * page // 1024))
            if self.done.wait(self.interval):
                return

    def stop(self, t0):
        self.done.set()
        self.thread.join()
        return [(t - t0, kb) for t, kb in self.samples]


def run_case(job):
    ctx = Ctx(job)
    fn = cases.find(job["scenario"], job["contender"])
    try:
        op = fn(ctx)
    except cases.Skip as e:
        return {"skip": str(e)}
    except ImportError as e:
        return {"skip": f"{e.name or e} is not installed"}
    gc.collect()
    before = status_kb("VmRSS")
    sampler = Sampler(job["sample"]) if job.get("sample") else None
    c0, t0 = cpu_seconds(), time.perf_counter()
    check = op()
    while job.get("repeat_for") and time.perf_counter() - t0 < job["repeat_for"]:
        op()  # for a profile: the operation's share of the samples grows
    t1, c1 = time.perf_counter(), cpu_seconds()
    out = {"seconds": t1 - t0, "cpu": c1 - c0, "rss_before_kb": before,
           "hwm_kb": status_kb("VmHWM"), "extra": ctx.extra}
    if sampler:
        out["samples"] = sampler.stop(t0)
    if callable(check):
        out["check"] = check()
    return out


def verify(job):
    """Reads a written file back with python-calamine and checks every cell."""
    from python_calamine import CalamineWorkbook
    kind, rows = job["verify"], job["rows"]
    if kind == "files":
        paths = cases_scale.file_names(Ctx(job), job["out"])
    else:
        paths = [job["out"]]
    checker = data.Checker()
    for path in paths:
        book = CalamineWorkbook.from_path(path)
        names = cases_scale.sheet_names() if kind == "sheets8" else ["Data"]
        if kind == "sheets8" and book.sheet_names != names:
            return {"check": f"WRONG: sheets {book.sheet_names}, expected {names}"}
        for name in names:
            if name not in book.sheet_names:
                return {"check": f"WRONG: no sheet {name!r} (sheets {book.sheet_names})"}
            sheet = book.get_sheet_by_name(name, load_merged_cells=False)
            data.check_sheet_rows(checker, sheet.iter_rows(), rows, job.get("width", 1))
    verdict, status = checker.verdict(), checker.status()
    if job.get("styles") and status != "wrong":
        import style_check
        styled = style_check.check(job["out"], rows, cases.STYLES, cases.band_of(rows))
        if styled != "ok":
            return {"check": styled, "status": "wrong"}
    return {"check": verdict, "status": status}


def main():
    out = verify(JOB) if JOB.get("verify") else run_case(JOB)
    with open(JOB["result"], "w") as f:
        json.dump(out, f)


if __name__ == "__main__":
    main()
