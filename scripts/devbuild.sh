#!/usr/bin/env bash
# Builds _tabrix into a build directory of its own, for working on the code
# without installing:  scripts/devbuild.sh /tmp/build-x [-DTABRIX_SANITIZE=ON]
# then:  PYTHONPATH=/tmp/build-x:python .venv/bin/python -m pytest tests/...
set -eu
dir=${1:?usage: devbuild.sh BUILD_DIR [cmake args]}; shift
here=$(cd "$(dirname "$0")/.." && pwd)
py=${PYTHON:-$here/.venv/bin/python}
PATH="$here/.venv/bin:$PATH"
gen=(); command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
cmake -S "$here" -B "$dir" "${gen[@]}" -DPython_EXECUTABLE="$py" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)" 2>&1 | grep -v '^\[' || true
ls "$dir"/_tabrix*.so >/dev/null
