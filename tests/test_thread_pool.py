"""Loads and saves share one pool of worker threads, sized by the cores the
process may run on. Each case runs in a fresh interpreter whose affinity is
set before the pool first looks at it, and counts the process's threads."""
import os
import subprocess
import sys
import textwrap

import pytest

# A workbook of several sheets, one of them large enough to be parsed in
# chunks and saved in parallel deflate pieces; then the thread count.
SCRIPT = """
import os, sys, threading
os.sched_setaffinity(0, {cores})
import tabrix

# Threads come and go inside a call, so a sampler watches while the call
# runs without the interpreter lock; it does not count itself.
peak = 0
stop = threading.Event()
def sample():
    global peak
    while not stop.is_set():
        peak = max(peak, len(os.listdir("/proc/self/task")) - 1)
sampler = threading.Thread(target=sample)
sampler.start()

path = sys.argv[1]
wb = tabrix.Workbook()
big = wb.create_sheet("big")
for r in range(1, 60001):
    big.append([r, "text %d" % r, r * 0.5, "more text in a longer cell %d" % r])
for k in range(6):
    wb.create_sheet("s%d" % k).append([k, "x"])
wb.save(path)
for _ in range(3):
    back = tabrix.load_workbook(path)
assert back["big"]["D60000"].value == "more text in a longer cell 60000"
assert [back["s%d" % k]["A1"].value for k in range(6)] == [0, 1, 2, 3, 4, 5]
back.save(path)
stop.set()
sampler.join()
print(peak)
{after}
"""

FORK_CHECK = """
pid = os.fork()
if pid == 0:
    # The child has only the thread that forked; its pool starts empty.
    try:
        ok = tabrix.load_workbook(path)["s5"]["A1"].value == 5
    except BaseException:
        ok = False
    os._exit(0 if ok else 1)
_, status = os.waitpid(pid, 0)
assert os.WEXITSTATUS(status) == 0
"""


def run(tmp_path, cores, after=""):
    script = textwrap.dedent(SCRIPT).format(cores=set(cores), after=textwrap.dedent(after))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", script, str(tmp_path / "book.xlsx")],
                          env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return int(done.stdout.split()[0])


def available():
    return sorted(os.sched_getaffinity(0))


def test_one_core_starts_no_thread(tmp_path):
    assert run(tmp_path, available()[:1]) == 1


@pytest.mark.skipif(len(available()) < 3, reason="needs three cores")
def test_threads_never_outnumber_the_cores(tmp_path):
    # Sheet workers, the chunks of the big sheet and the deflate pieces all
    # draw on the same workers: the main thread and two more at most.
    assert run(tmp_path, available()[:3]) <= 3


@pytest.mark.skipif(len(available()) < 2, reason="needs two cores")
def test_forked_child_loads_with_a_pool_of_its_own(tmp_path):
    assert run(tmp_path, available()[:2], FORK_CHECK) <= 2
