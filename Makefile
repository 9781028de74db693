# The two commands of the README, and the steps behind them.
BUILD := build
JOBS := $(shell nproc)
# make install: where (PREFIX) and, for a staged install, under what (DESTDIR).
PREFIX ?= /usr/local
DESTDIR ?=
# A packager's deployment settings (see config/deployment.env), for both the
# page's build and the configure step.
PELIO_DEPLOYMENT_FILE ?=
ifneq ($(PELIO_DEPLOYMENT_FILE),)
export PELIO_DEPLOYMENT_FILE := $(abspath $(PELIO_DEPLOYMENT_FILE))
endif

.PHONY: setup ui native build run test bench clean install package

setup:
	bash tools/setup.sh

ui: setup
	cd ui && npm run build

native: ui
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELIO_DEPLOYMENT_FILE="$(PELIO_DEPLOYMENT_FILE)"
	cmake --build $(BUILD) -j $(JOBS)

build: native

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "Pelio needs a graphical session: set DISPLAY or WAYLAND_DISPLAY (or run it under xvfb-run)."; exit 1; fi
	./$(BUILD)/pelio

test: build
	bash tools/run-tests.sh

bench: build
	bash tools/run-bench.sh

# Installs what `make build` built; it builds nothing itself, so that
# `sudo make install` leaves the build folder as it was.
install:
	@if [ ! -x $(BUILD)/pelio ]; then echo "Nothing to install yet: build first (make build)."; exit 1; fi
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

# The update package: build/pelio-<version>-linux-x86_64.tar.gz.
package: build
	cmake --build $(BUILD) --target pelio-package

clean:
	rm -rf $(BUILD) ui/dist ui/dist-test ui/dist-bridge
