# Shortcuts for developers. The two commands of README.md are ./test and
# ./run, which need nothing but a shell; `make test` and `make run` call them.
JOBS ?= $(shell nproc)
export JOBS

.PHONY: test run bench

test:
	./test

run:
	./run

# A release build with the benchmarks (which use the tests' support
# library), then every benchmark program, then the generated pages through
# qvparse, qvrender and the peer browsers (bench/page_bench.py).
bench:
	./tools/install-deps bench
	cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=ON -DQV_BUILD_BENCH=ON
	cmake --build build-release -j $(JOBS)
	@for b in build-release/bench/*_bench; do echo "== $$b"; $$b; done
	@echo "== bench/page_bench.py"; /usr/bin/python3 bench/page_bench.py
