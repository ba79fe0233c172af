# Two commands do everything: `make demo` and `make test`. Each installs what is missing
# (Debian -dev packages, a virtual environment with the Python build and test tools),
# builds what changed and runs. Both are quick when everything is already there.

SHELL := /bin/bash
VENV ?= .venv
PY := $(VENV)/bin/python
JOBS ?= $(shell nproc)
STAMPS := .stamps

APT_PACKAGES := g++ make pkg-config libicu-dev libyaml-dev libssl-dev libcurl4-openssl-dev \
                libgtest-dev libgmock-dev libbenchmark-dev \
                libsqlite3-dev
PY_TOOLS := scikit-build-core ninja cmake pytest hypothesis mypy bm25s pyyaml types-PyYAML

.PHONY: all demo test test-cpp test-python install bench deps venv sanitize clean

all: demo

deps: $(STAMPS)/apt
$(STAMPS)/apt: Makefile
	@mkdir -p $(STAMPS)
	@missing=""; for p in $(APT_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing Debian packages:$$missing"; \
	  SUDO=""; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi
	@touch $@

venv: $(STAMPS)/venv
$(STAMPS)/venv: Makefile
	@mkdir -p $(STAMPS)
	@test -x $(PY) || python3 -m venv $(VENV)
	@$(PY) -m pip install -q --disable-pip-version-check $(PY_TOOLS)
	@touch $@

# The C++ libraries and unit tests.
test-cpp: deps venv
	@PATH="$(abspath $(VENV))/bin:$$PATH" cmake -S . -B build/dev -G Ninja -DKELDRUN_TESTS=ON >/dev/null
	@PATH="$(abspath $(VENV))/bin:$$PATH" cmake --build build/dev -j $(JOBS)
	@PATH="$(abspath $(VENV))/bin:$$PATH" ctest --test-dir build/dev --output-on-failure -j $(JOBS)

# The Python package, built into the virtual environment (incrementally, see pyproject.toml).
install: deps venv
	@PATH="$(abspath $(VENV))/bin:$$PATH" $(PY) -m pip install -q --disable-pip-version-check \
	  --no-build-isolation --no-deps .

test-python: install
	@$(PY) -m pytest -q tests/python

test: test-cpp test-python

# The C++ unit tests under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps venv
	@PATH="$(abspath $(VENV))/bin:$$PATH" cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DKELDRUN_TESTS=ON -DKELDRUN_SANITIZE=ON >/dev/null
	@PATH="$(abspath $(VENV))/bin:$$PATH" cmake --build build/asan -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  PATH="$(abspath $(VENV))/bin:$$PATH" ctest --test-dir build/asan --output-on-failure -j $(JOBS)

demo: install
	@$(PY) examples/demo.py

bench: install
	@$(MAKE) --no-print-directory -C bench VENV=$(abspath $(VENV))

clean:
	rm -rf build $(STAMPS)
