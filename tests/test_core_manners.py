import tabrix


def test_reprs_name_sheet_and_position():
    wb = tabrix.Workbook()
    ws = wb.create_sheet("Sales")
    wb.create_sheet("It's")
    assert repr(wb) == "<Workbook ['Sales', \"It's\"]>"
    assert repr(ws) == "<Worksheet 'Sales'>"
    assert repr(ws["B3"]) == "<Cell 'Sales'.B3>"
    assert type(ws).__name__ == "Worksheet" and type(wb).__module__ == "tabrix"
