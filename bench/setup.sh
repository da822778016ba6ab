#!/usr/bin/env bash
# The benchmark's own environment, bench/.venv: the contenders listed in
# bench/requirements.txt and tabrix built from this checkout. The test
# environment (.venv) stays without them.
set -eu
cd "$(dirname "$0")/.."
venv=bench/.venv
py=$(scripts/find-python.sh)
if [ -x $venv/bin/python ] && ! $venv/bin/python -c 'import sys; sys.exit(0 if sys.version_info >= (3, 12) else 1)'; then
  rm -rf $venv
fi
[ -x $venv/bin/python ] || "$py" -m venv $venv
pip=($venv/bin/python -m pip install -q --disable-pip-version-check)
"${pip[@]}" --upgrade pip >/dev/null 2>&1 || true
"${pip[@]}" -r bench/requirements.txt
"${pip[@]}" .
