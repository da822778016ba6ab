#!/usr/bin/env bash
# Sets up a machine for building and testing tabrix: system packages, a
# virtual environment on CPython >= 3.12, and the project installed into it.
#   scripts/setup.sh          build and install the project
#   scripts/setup.sh test     also the test tools (pytest, readers, LibreOffice)
#   scripts/setup.sh docs     also Sphinx, for the reference (make docs)
set -eu
cd "$(dirname "$0")/.."
want=${1:-}

need_pkgs=()
have_header() { echo "#include <$1>" | ${CXX:-c++} -x c++ -fsyntax-only - 2>/dev/null; }
command -v c++ >/dev/null 2>&1 || need_pkgs+=(g++)
command -v pkg-config >/dev/null 2>&1 || need_pkgs+=(pkg-config)
have_header expat.h || need_pkgs+=(libexpat1-dev)
have_header zip.h || need_pkgs+=(libzip-dev)
have_header zlib.h || need_pkgs+=(zlib1g-dev)
have_header libdeflate.h || need_pkgs+=(libdeflate-dev)
if [ "$want" = test ] && ! command -v soffice >/dev/null 2>&1; then
  need_pkgs+=(libreoffice-calc-nogui)
fi
if [ "$want" = test ] && ! command -v pdftoppm >/dev/null 2>&1; then
  need_pkgs+=(poppler-utils)
fi
oracle_pkg() { [ "$1" = libreoffice-calc-nogui ] || [ "$1" = poppler-utils ]; }
if [ ${#need_pkgs[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "setup: installing ${need_pkgs[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null
    # LibreOffice and pdftoppm are test oracles only: their absence must not stop the build.
    base=(); lo=()
    for p in "${need_pkgs[@]}"; do
      if oracle_pkg "$p"; then lo+=("$p"); else base+=("$p"); fi
    done
    [ ${#base[@]} -eq 0 ] || apt-get install -y -qq "${base[@]}" >/dev/null
    [ ${#lo[@]} -eq 0 ] || apt-get install -y -qq --no-install-recommends "${lo[@]}" >/dev/null \
      || echo "setup: ${lo[*]} could not be installed; the checks that use them will be skipped"
  else
    echo "setup: missing system packages: ${need_pkgs[*]}" >&2
    echo "       install them with your package manager (Debian: apt-get install ${need_pkgs[*]})" >&2
    for p in "${need_pkgs[@]}"; do oracle_pkg "$p" || exit 1; done
  fi
fi

py=$(scripts/find-python.sh)
if [ -x .venv/bin/python ] && ! .venv/bin/python -c 'import sys; sys.exit(0 if sys.version_info >= (3, 12) else 1)'; then
  rm -rf .venv
fi
[ -x .venv/bin/python ] || "$py" -m venv .venv
pip=(.venv/bin/python -m pip install -q --disable-pip-version-check)
"${pip[@]}" --upgrade pip >/dev/null 2>&1 || true
if [ "$want" = test ]; then
  "${pip[@]}" pytest python-calamine XlsxWriter cmake ninja mypy "pyright[nodejs]" numpy sphinx pyarrow pandas polars dask distributed
fi
if [ "$want" = docs ]; then
  "${pip[@]}" sphinx
fi
"${pip[@]}" ".${EXTRA:-}"
