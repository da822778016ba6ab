# The two entry points: `make demo` and `make test` set everything up first.
.PHONY: demo test test-sanitize fuzz bench dist docs setup setup-test clean

PY := .venv/bin/python
ASAN_BUILD := build/sanitize

setup:
	@scripts/setup.sh

setup-test:
	@scripts/setup.sh test

demo: setup
	@$(PY) -m tabrix demo

test: setup-test
	@$(PY) -m pytest -q tests

# The same suite against a build with AddressSanitizer and UBSan.
test-sanitize: setup-test
	@BUILD_TYPE=Debug scripts/devbuild.sh $(ASAN_BUILD) -DTABRIX_SANITIZE=ON -DTABRIX_WERROR=ON
	@LD_PRELOAD="$$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libubsan.so)" \
	  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  PYTHONPATH=$(ASAN_BUILD):python $(PY) -m pytest -q -p no:cacheprovider tests

# Coverage-guided fuzzing (clang, libFuzzer, ASan + UBSan): every target for
# FUZZ_SECONDS (default 60) each; see fuzz/run.sh for the other settings.
fuzz: setup-test
	@fuzz/run.sh

# Side by side with the other libraries, in bench/.venv (the contenders of
# bench/requirements.txt are installed there only); options in ARGS, e.g.
# make bench ARGS="--quick" or ARGS="--cpus 1 --only read,load".
bench: setup
	@bench/setup.sh
	@bench/.venv/bin/python bench/bench.py $(ARGS)

# Release files in dist/: the sdist and a manylinux wheel (auditwheel), checked
# by installing the wheel into a fresh environment and running the demo.
dist: setup
	@PYTHON=$(PY) scripts/dist.sh dist

# The reference in docs/_build/html, from the docstrings of a fresh build;
# any Sphinx warning (a broken reference included) fails it.
docs:
	@scripts/setup.sh docs
	@$(PY) -m sphinx -b html -W -n --keep-going -q docs docs/_build/html
	@echo "docs: docs/_build/html/index.html"

clean:
	rm -rf build dist .venv
