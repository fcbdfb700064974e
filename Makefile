# Front door. Each target installs what it needs on a fresh Debian 12 machine first.
.PHONY: test run replay bench fuzz test-armv7 verify mutate format clean

test:        ## the whole test suite: plain, gcc, ASan+UBSan, TSan, package, Android.bp, protocol model, 32-bit ARM, mutation sample, fuzz smoke
	@scripts/test.sh

run:         ## the reference camera host on its default scenario (build jobs: JOBS=N or -jN, default the cores)
	@scripts/run.sh $(ARGS)

replay:      ## zelk-replay on a saved log with the checking build in place: make replay LOG=device.log [ARGS=...]
	@scripts/replay.sh $(LOG) $(ARGS)

bench:       ## the benchmarks, in a release build
	@scripts/bench.sh

fuzz:        ## every fuzz target for a bounded time (FUZZ_SECONDS, default 60)
	@scripts/fuzz.sh

test-armv7:  ## the test suite built for 32-bit ARM with libc++, run under qemu
	@scripts/test-armv7.sh

verify:      ## the protocol model checked with spin: every interleaving, the planted faults, and each replayable trail failing on the module with its fault planted
	@scripts/install-deps.sh host
	@verify/run.sh check
	@verify/run.sh faults
	@verify/replay_mutants.py

mutate:      ## mutation testing of the module, its host checks, the metadata layer and the host's account, every listed equivalent judged again (MUTATE_ARGS)
	@scripts/install-deps.sh host
	@scripts/mutate.py run $(MUTATE_ARGS)

format:
	@git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build out
