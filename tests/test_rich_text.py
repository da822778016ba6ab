"""Rich text: a cell's text made of runs, each with its own font."""
import pytest

from tabrix import Font, Workbook, load_workbook


@pytest.mark.parametrize("font", [
    Font(strike=True),
    Font(vert_align="superscript"),
    Font(vert_align="subscript", bold=True, strike=True),
])
def test_cell_font_strike_and_vertical_alignment_round_trip(tmp_xlsx, font):
    wb = Workbook()
    ws = wb.create_sheet()
    ws["A1"] = "x"
    ws["A1"].font = font
    ws["A2"] = "plain"
    wb.save(tmp_xlsx)
    back = load_workbook(tmp_xlsx)[0]
    assert back["A1"].font == font
    assert back["A2"].font.strike is False and back["A2"].font.vert_align is None


def test_font_vert_align_is_checked():
    with pytest.raises(ValueError, match="vert_align"):
        Font(vert_align="up")
