"""Every file saved by real spreadsheet applications loads, matches what an
independent reading of its XML found, and survives load, save, load."""
import datetime as dt
import json
import math
import re
import os

import pytest

import tabrix

CORPUS = os.path.join(os.path.dirname(__file__), "..", "..", "shared", "corpus")
MANIFEST = os.path.join(CORPUS, "manifest.json")

if not os.path.exists(MANIFEST):
    pytest.skip("the interop corpus is not beside this checkout", allow_module_level=True)

with open(MANIFEST, encoding="utf-8") as f:
    CASES = json.load(f)

CHART_KINDS = {"bar": "bar", "bar3D": "bar", "line": "line", "line3D": "line",
               "pie": "pie", "pie3D": "pie", "scatter": "scatter"}


def iso(value):
    if isinstance(value, dt.datetime):
        if value.time() == dt.time(0):
            return value.date().isoformat()
        return value.replace(microsecond=0).isoformat()
    if isinstance(value, dt.date):
        return value.isoformat()
    return value


def same_value(kind, want, got):
    if want is None:
        return True
    if isinstance(got, dt.time):
        # A time of day alone sits on the epoch day (1899-12-31 or 1904-01-01).
        return want.endswith("T" + got.isoformat()) and want[:10] in ("1899-12-31", "1904-01-01")
    if kind == "d" or isinstance(got, (dt.date, dt.datetime)):
        return iso(got) == want
    if kind == "n" or (isinstance(want, float) and not isinstance(got, bool)):
        return isinstance(got, (int, float)) and math.isclose(got, want, rel_tol=1e-12,
                                                              abs_tol=1e-300)
    if kind == "b" or isinstance(want, bool):
        return bool(got) == bool(want)
    return got == want


def check_cells(ws, expect, where):
    for ref, e in expect["cells"].items():
        cell = ws[ref]
        kind = e["type"]
        if e["formula"] is not None:
            assert cell.data_type == "f", f"{where}!{ref}: formula lost"
            # The XML names newer functions with a prefix that formulas are
            # shown without (_xlfn.UNIQUE is UNIQUE).
            want = re.sub(r"_xlfn\.(?:_xlws\.)?(?=[A-Z][A-Z0-9.]*\()", "", e["formula"][1:])
            if len(want) > 0:
                assert cell.formula is not None and cell.formula.lstrip("=") == want, \
                    f"{where}!{ref}: formula {cell.formula!r} != {want!r}"
            if e["value"] is not None:
                assert same_value(kind, e["value"], cell.value), \
                    f"{where}!{ref}: cached {cell.value!r} != {e['value']!r}"
            continue
        expected_type = {"n": "n", "s": "s", "b": "b", "e": "e", "d": "d"}[kind]
        assert cell.data_type == expected_type, \
            f"{where}!{ref}: type {cell.data_type} != {expected_type} ({cell.value!r})"
        assert same_value(kind, e["value"], cell.value), \
            f"{where}!{ref}: {cell.value!r} != {e['value']!r}"


def check_sheet(ws, expect, where, with_drawings=True, saved=False):
    assert (ws.max_row, ws.max_column) == (expect["max_row"], expect["max_column"]), where
    check_cells(ws, expect, where)
    assert list(ws.merged_cells) == expect["merged"], where
    assert ws.freeze_panes == expect["freeze_panes"], where
    if not saved:
        assert ws.zoom_scale == expect["zoom"], where
    else:  # 100 is the default and is written as no zoom at all
        assert ws.zoom_scale in (expect["zoom"], 0 if expect["zoom"] == 100 else -1), where
    assert bool(ws.show_gridlines) == expect["show_gridlines"], where
    if expect["tab_color"] is not None:
        assert (ws.tab_color or "").upper() == expect["tab_color"].upper(), where
    assert ws.auto_filter_ref == expect["auto_filter"], where
    for ref, target in expect["hyperlinks"].items():
        assert ws[ref.split(":")[0]].hyperlink == target, f"{where}!{ref}"
    assert len(ws.data_validations) == expect["validations"], where
    groups = ws.conditional_formatting
    assert len({sqref for sqref, _ in groups}) == expect["cf_groups"], where
    assert sum(len(rules) for _, rules in groups) == expect["cf_rules"], where
    assert bool(ws.protection.sheet) == expect["sheet_protected"], where
    if expect["page_margins"] is not None:
        m = ws.page_margins
        for side, value in expect["page_margins"].items():
            assert math.isclose(getattr(m, side), value), f"{where} margin {side}"
    if with_drawings:
        assert len(ws.images) == expect["images"], where
        assert len(ws.charts) == expect["charts"], where
        kinds = [CHART_KINDS.get(c.type, "other") for c in ws.charts]
        assert kinds == expect["chart_types"], where
        for ref, e in expect["comments"].items():
            comment = ws[ref].comment
            assert comment is not None, f"{where}!{ref}: comment lost"
            assert comment.text == e["text"], f"{where}!{ref}"
            assert (comment.author or "") == (e["author"] or ""), f"{where}!{ref}"


def scoped_names(wb):
    """The names of every scope collapsed into one dict, as the manifest
    lists them: a later scope's name replaces an earlier one."""
    names = dict(wb.defined_names)
    for ws in wb:
        names.update(ws.defined_names)
    return names


def check_names(wb, expect, where):
    # The manifest lists the built-in names with the rest; the print area and
    # titles are the sheet's attributes, the filter's name is the save's own.
    plain = {k: v for k, v in expect.items() if not k.startswith("_xlnm.")}
    assert scoped_names(wb) == plain, where
    for builtin, attrs in (("_xlnm.Print_Area", ("print_area",)),
                           ("_xlnm.Print_Titles", ("print_title_cols", "print_title_rows"))):
        if builtin not in expect:
            continue
        pieces = [p.rpartition("!") for p in expect[builtin].split(",")]
        ws = wb[pieces[0][0].strip("'")]
        shown = [getattr(ws, a) for a in attrs if getattr(ws, a) is not None]
        assert ",".join(shown) == ",".join(p[2] for p in pieces).replace("$", ""), where


def check_workbook(wb, expect, where, saved=False):
    assert [ws.title for ws in wb] == expect["sheets"], where
    check_names(wb, expect["defined_names"], where)
    for name in expect["sheets"]:
        check_sheet(wb[name], expect["per_sheet"][name], f"{where}:{name}", saved=saved)


@pytest.mark.parametrize("name", sorted(CASES))
def test_corpus_file_matches_manifest(name):
    wb = tabrix.load_workbook(os.path.join(CORPUS, name))
    check_workbook(wb, CASES[name]["expect"], name)


def snapshot(wb):
    """Everything a round trip must keep, as plain values."""
    out = {"sheets": [ws.title for ws in wb], "names": wb.defined_names.copy()}
    for ws in wb:
        cells = {}
        for row in ws.iter_rows():
            for c in row:
                if c.value is not None or c.data_type == "f":
                    cells[c.coordinate] = (c.data_type, iso(c.value), c.formula,
                                           c.number_format, c.hyperlink)
        out[ws.title] = {
            "cells": cells, "merged": ws.merged_cells, "freeze": ws.freeze_panes,
            "zoom": ws.zoom_scale if ws.zoom_scale != 100 else 0,  # 100 is the default
            "grid": bool(ws.show_gridlines), "tab": ws.tab_color,
            "filter": ws.auto_filter_ref, "dv": len(ws.data_validations),
            "cf": [(s, len(r)) for s, r in ws.conditional_formatting],
            "protected": bool(ws.protection.sheet), "images": len(ws.images),
            "charts": [c.type for c in ws.charts], "names": ws.defined_names.copy(),
            "print": (ws.print_area, ws.print_title_rows, ws.print_title_cols),
            "comments": sorted((c.text, c.author) for c in ws.comments),
        }
    return out


@pytest.mark.parametrize("name", sorted(CASES))
def test_corpus_file_round_trips(name, tmp_path):
    first = tabrix.load_workbook(os.path.join(CORPUS, name))
    before = snapshot(first)
    out = str(tmp_path / name)
    first.save(out)
    again = tabrix.load_workbook(out)
    assert snapshot(again) == before
    check_workbook(again, CASES[name]["expect"], name + " (saved again)", saved=True)
