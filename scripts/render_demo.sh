#!/usr/bin/env bash
# Re-makes docs/_static/demo.png: the demonstration workbook as LibreOffice
# prints its first page. Needs soffice (LibreOffice) and pdftoppm (poppler).
#   scripts/render_demo.sh [PYTHON]     default: .venv/bin/python
set -euo pipefail
cd "$(dirname "$0")/.."
py=${1:-${PYTHON:-.venv/bin/python}}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$py" -m tabrix demo "$tmp/demo.xlsx" >/dev/null
# A profile of its own, so a running LibreOffice of the user's is left alone.
soffice -env:UserInstallation="file://$tmp/profile" --headless --convert-to pdf \
  --outdir "$tmp" "$tmp/demo.xlsx" >/dev/null 2>&1
# The sheet prints fitted to the width of a landscape A4 page, in its top
# part: the picture keeps that part (x, y, width, height at 150 dpi).
pdftoppm -png -r 150 -f 1 -l 1 -x 40 -y 80 -W 1680 -H 440 -singlefile "$tmp/demo.pdf" "$tmp/demo"
mkdir -p docs/_static
cp "$tmp/demo.png" docs/_static/demo.png
echo "render_demo: docs/_static/demo.png ($(pdfinfo "$tmp/demo.pdf" | awk '/^Pages/ {print $2}') pages printed)"
