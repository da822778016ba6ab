import pytest

import tabrix


@pytest.fixture
def tmp_xlsx(tmp_path):
    return str(tmp_path / "book.xlsx")


@pytest.fixture
def wb():
    return tabrix.Workbook()


@pytest.fixture
def ws(wb):
    return wb.create_sheet()
