# Uses of the API that mypy --strict must refuse (test_typing checks the lines).
from tabrix import Chart, Font, Workbook

wb = Workbook()
ws = wb.create_sheet("S")
font = Font(underline="single")
Font(underline="dotted")
Chart("histogram")
ws.no_such_method()
ws.append(3)
ws.max_row = 4
