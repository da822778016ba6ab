#!/usr/bin/env bash
# Prints the path of a CPython >= 3.12 interpreter, or explains and fails.
set -u
ok() { "$1" -c 'import sys; sys.exit(0 if sys.version_info >= (3, 12) else 1)' 2>/dev/null; }
for c in python3.14 python3.13 python3.12 python3; do
  p=$(command -v "$c" 2>/dev/null) && ok "$p" && { echo "$p"; exit 0; }
done
for root in "${PYENV_ROOT:-$HOME/.pyenv}" /root/.pyenv /usr/local /opt; do
  for p in $(ls -d "$root"/versions/3.1[2-9]*/bin/python3 "$root"/bin/python3.1[2-9] 2>/dev/null | sort -rV); do
    ok "$p" && { echo "$p"; exit 0; }
  done
done
echo "error: tabrix needs CPython 3.12 or later with its headers, and none was found." >&2
echo "       Install python3.12-dev (or newer), or a pyenv version, and run again." >&2
exit 1
