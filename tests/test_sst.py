import random

import pytest

from tabrix import Workbook, load_workbook
from model_xlsx import saved_cells, saved_shared_strings, write_xlsx


def save_texts(path, texts):
    """Stores the texts in A1, A2, ... and saves; returns (table, ids)."""
    wb = Workbook()
    ws = wb.create_sheet()
    for i, t in enumerate(texts, 1):
        ws.cell(row=i, column=1).value = t
    wb.save(path)
    cells = saved_cells(path)
    ids = []
    for i in range(1, len(texts) + 1):
        kind, v = cells[f"A{i}"]
        assert kind == "s"
        ids.append(int(v))
    return saved_shared_strings(path), ids


@pytest.mark.parametrize("texts, table, ids", [
    (["a", "b", "a"], ["a", "b"], [0, 1, 0]),
    (["", "x", ""], ["", "x"], [0, 1, 0]),
    (["Sheet", "sheet", "SHEET", "sheet"], ["Sheet", "sheet", "SHEET"], [0, 1, 2, 1]),
    (["é", "ÿ€", "é", "e", "ÿ€"], ["é", "ÿ€", "e"], [0, 1, 0, 2, 1]),
    (["ab", "ba", "a", "b", "ab"], ["ab", "ba", "a", "b"], [0, 1, 2, 3, 0]),
    (["x" * 100000, "x" * 99999, "x" * 100000], ["x" * 100000, "x" * 99999], [0, 1, 0]),
])
def test_equal_texts_share_an_id(tmp_xlsx, texts, table, ids):
    assert save_texts(tmp_xlsx, texts) == (table, ids)


def test_ids_follow_first_use_across_growth(tmp_xlsx):
    # Enough distinct texts to grow the table and its index many times over,
    # with near-identical keys and repeats mixed in.
    rng = random.Random(3)
    pool = [f"s{i}" for i in range(5000)] + [f"{i}s" for i in range(500)]
    texts = [rng.choice(pool) for _ in range(12000)]
    table, ids = save_texts(tmp_xlsx, texts)
    first_use = list(dict.fromkeys(texts))
    assert table == first_use
    assert [table[i] for i in ids] == texts


def test_texts_read_from_file_are_not_interned(tmp_xlsx):
    write_xlsx(tmp_xlsx, '<c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>',
               shared=["x", "y"])
    wb = load_workbook(tmp_xlsx)
    ws = wb[0]
    ws["A2"] = "x"
    ws["B2"] = "x"
    ws["C2"] = "y"
    assert (ws["A1"].value, ws["A2"].value, ws["B2"].value) == ("x", "x", "x")
    wb.save(tmp_xlsx)
    table = saved_shared_strings(tmp_xlsx)
    cells = saved_cells(tmp_xlsx)
    assert table[:4] == ["x", "y", "x", "y"]
    assert [cells[k] for k in ("A1", "B1", "A2", "B2", "C2")] == [
        ("s", "0"), ("s", "1"), ("s", "2"), ("s", "2"), ("s", "3")]


def test_string_id_past_the_table_reads_as_none(tmp_xlsx):
    write_xlsx(tmp_xlsx, '<c r="A1" t="s"><v>0</v></c><c r="A2" t="s"><v>1</v></c>',
               shared=["only"])
    ws = load_workbook(tmp_xlsx)[0]
    assert ws["A1"].value == "only"
    assert ws["A2"].value is None


def test_values_read_back_without_saving():
    ws = Workbook().create_sheet()
    texts = [f"value {i % 777}" for i in range(5000)]
    for i, t in enumerate(texts, 1):
        ws.append([t, t.upper()])
    got = list(ws.iter_rows(values_only=True))
    assert got == [(t, t.upper()) for t in texts]
