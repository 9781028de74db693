# The two commands of the README, and the steps behind them.
BUILD := build
JOBS := $(shell nproc)

.PHONY: setup ui native build run test bench clean

setup:
	bash tools/setup.sh

ui: setup
	cd ui && npm run build

native: ui
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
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

clean:
	rm -rf $(BUILD) ui/dist ui/dist-test ui/dist-bridge
