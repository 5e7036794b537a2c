# The two commands of README.md: `make test` and `make run`.
# Both install what is missing first.
JOBS ?= $(shell nproc)

.PHONY: test run bench deps

deps:
	./tools/install-deps

test: deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_HEAP_MOVE_DEBUG=ON -DQV_BUILD_BENCH=OFF
	cmake --build build -j $(JOBS)
	ctest --test-dir build --output-on-failure --timeout 900 -j $(JOBS)
	JOBS=$(JOBS) ./tools/fuzz-ci

build-release: deps
	cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build-release -j $(JOBS)

run: build-release
	@if [ -x build-release/QVBrowser ]; then \
		build-release/QVBrowser; \
	else \
		echo "The browser program is not built yet: only the engine library, its tests and benchmarks exist so far."; \
	fi

bench: build-release
	@for b in build-release/bench/*_bench; do echo "== $$b"; $$b; done

.PHONY: build-release
