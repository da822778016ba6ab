"""The source tree's layers, read from its #include lines.

support/ is the bottom, model/ sits on it, reader/ and writer/ on the model
(side by side, never including each other), binding/ on top. The readers and
writers run without the interpreter lock, so nothing below binding/ may reach
Python or the binding.
"""
import os
import re

import pytest

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
RANK = {"support": 0, "model": 1, "reader": 2, "writer": 2, "binding": 3}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)


def sources():
    for layer in RANK:
        folder = os.path.join(SRC, layer)
        for name in sorted(os.listdir(folder)):
            if name.endswith((".h", ".cpp")):
                yield f"{layer}/{name}"


def includes(path):
    """The project files `path` includes, as layer/name, and its system headers."""
    with open(os.path.join(SRC, path), encoding="utf-8") as f:
        text = f.read()
    local, system = [], []
    for quote, target in INCLUDE.findall(text):
        if quote == "<":
            system.append(target)
            continue
        here = os.path.dirname(os.path.join(SRC, path))
        for base in (here, SRC):
            full = os.path.normpath(os.path.join(base, target))
            if os.path.isfile(full):
                local.append(os.path.relpath(full, SRC).replace(os.sep, "/"))
                break
        else:
            pytest.fail(f"{path} includes {target}, which is not in the tree")
    return local, system


@pytest.fixture(scope="module")
def graph():
    return {path: includes(path) for path in sources()}


def layer_of(path):
    return path.split("/", 1)[0]


def test_no_include_circle(graph):
    state = {}

    def visit(node, trail):
        state[node] = "open"
        for nxt in graph[node][0]:
            if state.get(nxt) == "open":
                cycle = trail[trail.index(nxt):] + [nxt]
                pytest.fail("include circle: " + " -> ".join(cycle))
            if nxt not in state:
                visit(nxt, trail + [nxt])
        state[node] = "done"

    for node in graph:
        if node not in state:
            visit(node, [node])


def test_no_layer_includes_one_above_it(graph):
    wrong = []
    for path, (local, _) in graph.items():
        for target in local:
            a, b = layer_of(path), layer_of(target)
            if RANK[b] > RANK[a] or (a != b and RANK[a] == RANK[b]):
                wrong.append(f"{path} -> {target}")
    assert wrong == []


def test_python_stays_in_the_binding(graph):
    wrong = [f"{path} -> <{h}>" for path, (_, system) in graph.items()
             if layer_of(path) != "binding"
             for h in system if h in ("Python.h", "datetime.h") or h.startswith("python")]
    assert wrong == []
