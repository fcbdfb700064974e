"""How a mutant is judged: in a worker tree (a copy of the repository with its own plain
build), its library is rebuilt and the plain test suite runs with a wall cap. A failing test
kills it, a run past the cap is a hang (killed too, and named); a mutant that does not build is
not scored. A survivor of the plain suite may be judged again in a sanitizer build."""

import concurrent.futures
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

from mutate.areas import CHECKS_DIR, ROOT, SAMPLED_AREAS, area_of, load_equivalents

# Warnings that a mutant provokes without being wrong code: an unused name is what a deleted
# statement leaves behind. The mutant is scored, not lost.
MUTANT_CXX_FLAGS = " ".join(
    "-Wno-error=" + w
    for w in ("unused-parameter", "unused-variable", "unused-but-set-variable",
              "unused-function", "unused-private-field", "unused-lambda-capture"))
# The sample of make test: so many mutants of each sampled area.
SAMPLE_PER_AREA = 3
# A survivor of the plain suite is judged again in a sanitizer build (see sanitizer_for).
TSAN_JUDGED = ("lock", "memory-order")
SANITIZER_FLAGS = {
    "tsan": "-fsanitize=thread -fno-omit-frame-pointer",
    "asan": "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer",
}



def sanitizer_for(m):
    """The sanitizer build that judges a survivor of the plain suite again, if any: a lost lock
    or a relaxed order shows on this host only to the race detector; a leak or a read past a
    bound (the metadata layer's byte handling, the module's walk of the formats map, which
    answers the same after reading one value too many) only to ASan and LSan."""
    if m.file.startswith(CHECKS_DIR):
        return None
    if m.operator in TSAN_JUDGED:
        return "tsan"
    if m.file.startswith(("platform/", "recorder/")):
        return "asan"
    return None


# The programs that link the reference host's static library, and the ctest label of their
# tests (a new such program shows at once: its tests are missing from a sample tree's run).
SIM_PROGRAMS = {"zelk-reprocess-sim", "sim_test", "sim_checking_test_checking",
                "sim_replay_test_checking", "sim_replay_sequence_test", "zelk-replay"}
SIM_LABEL = "^sim$"
LIBRARY_DIRS = ("recorder", "platform")


# Tests that compile a header's code into themselves rather than reach it through a library:
# a mutant of the header rebuilds them too.
HEADER_TESTS = {"recorder/checks/FlatMap.h": {"flat_map_test"},
                "recorder/checks/EventWord.h": {"event_word_test"}}


def targets_of(path):
    """What a change to `path` rebuilds. The module (both builds of it: the checking one has the
    same code around its hooks) and the metadata layer are shared libraries the tests load:
    rebuilding the library is enough. The host checks' sources are in the checking module
    alone; a header of theirs may be the normal module's too (its empty hooks). The host is a static library: its programs are linked
    again."""
    if path.startswith(CHECKS_DIR) and path.endswith(".cpp"):
        return {"zelk_camera_hal_checking"}
    if path.startswith("recorder/"):
        return {"zelk_camera_hal", "zelk_camera_hal_checking"} | HEADER_TESTS.get(path, set())
    if path.startswith("platform/"):
        return {"zelk_camera_metadata"}
    return {"all"}


def in_library(path):
    return path.split("/")[0] in LIBRARY_DIRS


# ----------------------------------------------------------------------------------------
# Worker trees


class Worker:
    def __init__(self, index, base, jobs, cap, use_sanitizers, judge=None, needs_sim=False):
        self.use_sanitizers = use_sanitizers
        # A built tree of the unchanged sources whose test programs run against this tree's
        # libraries (their run path yields to LD_LIBRARY_PATH): this tree then builds only the
        # libraries, and the host's programs if a mutant of the host is to be judged.
        self.judge_tree = judge
        self.needs_sim = needs_sim
        self.index = index
        self.dir = (base / f"w{index}").resolve()  # absolute: the tests run in folders of their own
        self.src = self.dir / "src"
        self.build = self.src / "build" / "plain"
        self.jobs = jobs
        self.cap = cap
        self.dirty = None  # (file, original text) written with a mutant
        self.rebuild = set()  # targets of the plain build whose sources changed since
        # The same for the sanitizer builds, each made the first time it is needed.
        self.rebuild_sanitizer = {preset: set() for preset in SANITIZER_FLAGS}

    def sync(self):
        """Copy the tracked files, rewriting only those that differ (keeps the build
        incremental)."""
        files = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, check=True,
                               capture_output=True).stdout.decode().split("\0")
        for f in files:
            if not f:
                continue
            source = ROOT / f
            if not source.is_file():
                continue
            dest = self.src / f
            data = source.read_bytes()
            if dest.exists() and dest.read_bytes() == data:
                continue
            dest.parent.mkdir(parents=True, exist_ok=True)
            dest.write_bytes(data)
            shutil.copymode(source, dest)
            # The sanitizer builds, if there are any, are brought up to date when next used.
            for pending in self.rebuild_sanitizer.values():
                pending.add("all")

    def configure(self, preset="plain", extra_flags=""):
        build = self.src / "build" / preset
        if (build / "CMakeCache.txt").exists():
            return
        run = subprocess.run(
            ["cmake", "--preset", preset,
             "-DCMAKE_CXX_FLAGS=" + (extra_flags + " " + MUTANT_CXX_FLAGS).strip(),
             # No debug info: the worker builds only to run the tests, and builds faster.
             "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"],
            cwd=self.src, capture_output=True, text=True)
        if run.returncode != 0:
            raise RuntimeError(f"worker {self.index}: configure failed:\n{run.stdout}{run.stderr}")

    def build_all(self, build=None):
        run = subprocess.run(["cmake", "--build", str(build or self.build), "-j", str(self.jobs)],
                             capture_output=True, text=True)
        if run.returncode != 0:
            raise RuntimeError(f"worker {self.index}: build failed:\n{run.stdout[-4000:]}"
                               f"{run.stderr[-4000:]}")

    def prepare_sanitizer(self, preset):
        build = self.src / "build" / preset
        if not (build / "CMakeCache.txt").exists():
            self.configure(preset, SANITIZER_FLAGS[preset])
            self.build_all(build)
        return build

    def prepare(self):
        self.sync()
        self.configure()
        if self.judge_tree is None:
            self.build_all()
            return
        first = {"zelk_camera_hal", "zelk_camera_hal_checking", "zelk_camera_metadata"}
        ok, error = self.build_targets(self.build, first | (SIM_PROGRAMS if self.needs_sim else set()))
        if not ok:
            raise RuntimeError(f"worker {self.index}: build failed: {error}")
        self.check_libraries_swap()

    def own_targets(self, path):
        targets = targets_of(path)
        if self.judge_tree is not None and targets == {"all"}:
            return set(SIM_PROGRAMS)
        return targets

    def library_env(self):
        dirs = [str(self.build / d) for d in LIBRARY_DIRS]
        if os.environ.get("LD_LIBRARY_PATH"):
            dirs.append(os.environ["LD_LIBRARY_PATH"])
        return {"LD_LIBRARY_PATH": ":".join(dirs)}

    def check_libraries_swap(self):
        """A judge program that still loaded its own module would let every mutant survive."""
        for program, module in (("camera_hal_test", "libzelk_camera_hal.so"),
                                ("camera_hal_test_checking", "libzelk_camera_hal_checking.so")):
            program = self.judge_tree / "tests" / "camera_hal" / program
            run = subprocess.run(["ldd", str(program)], capture_output=True, text=True,
                                 env=dict(os.environ, **self.library_env()))
            for library in ("recorder/" + module, "platform/libzelk_camera_metadata.so"):
                if str(self.build / library) not in run.stdout:
                    raise RuntimeError(f"worker {self.index}: {program} does not load "
                                       f"{self.build / library}:\n{run.stdout}{run.stderr}")

    def suite(self, path=None):
        """The plain suite, as it judges a change to `path` (None: the unchanged sources)."""
        if self.judge_tree is None:
            return self.ctest()
        if path is not None and not in_library(path):
            # Only the host's programs hold its code.
            return self.ctest(self.build, ["-L", SIM_LABEL])
        first = self.ctest(self.judge_tree, env=self.library_env())
        if path is not None or not self.needs_sim or first[0] != 0 or first[2]:
            return first
        second = self.ctest(self.build, ["-L", SIM_LABEL])
        return (second[0], first[1] + second[1], second[2], first[3] + second[3])

    def ctest(self, build=None, extra=(), env=None):
        env = dict(os.environ, **(env or {}), ZELK_STRESS_WATCHDOG_SECONDS="5", GTEST_COLOR="no",
                   TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1",
                   ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1",
                   UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
        cmd = ["ctest", "--test-dir", str(build or self.build), "-j", str(self.jobs),
               "--stop-on-failure", "--no-tests=error", *extra]
        started = time.monotonic()
        proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, start_new_session=True, env=env)
        try:
            out, _ = proc.communicate(timeout=self.cap)
            hung = False
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            out, _ = proc.communicate()
            hung = True
        return proc.returncode, out, hung, time.monotonic() - started

    def restore(self):
        if self.dirty:
            f, original = self.dirty
            (self.src / f).write_text(original)
            self.rebuild |= self.own_targets(f)
            for pending in self.rebuild_sanitizer.values():
                pending |= targets_of(f)
            self.dirty = None

    def judge(self, m, original):
        if self.dirty and self.dirty[0] != m.file:
            self.restore()
        self.dirty = (m.file, original)
        (self.src / m.file).write_text(m.apply(original))
        for pending in self.rebuild_sanitizer.values():
            pending |= targets_of(m.file)
        targets = self.rebuild | self.own_targets(m.file)
        started = time.monotonic()
        ok, error = self.build_targets(self.build, targets)
        build_seconds = time.monotonic() - started
        if not ok:
            # The restored file of an earlier mutant still needs its build.
            self.rebuild = targets
            return {"status": "uncompiled", "judge": "plain", "detail": error,
                    "build_s": build_seconds, "test_s": 0.0}
        self.rebuild = set()
        result = self.verdict(build_seconds, lambda: self.suite(m.file))
        preset = sanitizer_for(m)
        if (result["status"] == "survived" and not self.use_sanitizers and preset == "asan"
                and m.file.startswith("platform/")):
            result = self.memcheck(result)
        if result["status"] == "survived" and self.use_sanitizers and preset:
            started = time.monotonic()
            build = self.prepare_sanitizer(preset)
            ok, error = self.build_targets(build, self.rebuild_sanitizer[preset])
            if not ok:
                return {"status": "uncompiled", "judge": preset,
                        "detail": preset + " build: " + error, "build_s": build_seconds,
                        "test_s": 0.0}
            self.rebuild_sanitizer[preset] = set()
            again = self.verdict(time.monotonic() - started, lambda: self.ctest(build), preset)
            again["detail"] = f"under {preset}: " + again["detail"]
            again["test_s"] += result["test_s"]
            again["build_s"] += build_seconds
            result = again
        return result

    def memcheck(self, result):
        """The sample's stand-in for the ASan judge: the metadata layer's own tests under
        valgrind, in the plain build (built without debug info, which valgrind cannot read
        from clang)."""
        program = self.memcheck_program()
        run = subprocess.run(
            ["valgrind", "-q", "--leak-check=full", "--errors-for-leak-kinds=definite",
             "--error-exitcode=99", str(program)],
            capture_output=True, text=True, timeout=self.cap,
            env=dict(os.environ, **(self.library_env() if self.judge_tree else {})))
        if run.returncode == 0:
            return result
        first = next((line for line in run.stderr.splitlines() if "==" in line and "  " in line),
                     "valgrind found an error")
        return dict(result, status="killed", judge="valgrind",
                    detail="under valgrind: " + first.strip()[:200])

    def memcheck_program(self):
        program = (self.judge_tree or self.build) / "tests" / "platform" / "camera_metadata_test"
        if self.judge_tree is None:
            return program
        # The judge's program carries debug info that valgrind cannot read: a stripped copy.
        stripped = self.dir / "camera_metadata_test"
        if not stripped.exists() or stripped.stat().st_mtime < program.stat().st_mtime:
            subprocess.run(["objcopy", "--strip-debug", str(program), str(stripped)], check=True)
        return stripped

    def build_targets(self, build, targets):
        if not targets:
            return True, ""
        if "all" in targets:
            targets = {"all"}
        run = subprocess.run(
            ["cmake", "--build", str(build), "-j", str(self.jobs), "--target", *sorted(targets)],
            capture_output=True, text=True)
        if run.returncode == 0:
            return True, ""
        error = next((line for line in (run.stdout + run.stderr).splitlines()
                      if "error:" in line), "build failed")
        return False, error.replace(str(self.src) + "/", "").strip()[:300]

    def verdict(self, build_seconds, run, judge="plain"):
        """The result of one suite run; `judge` names the build whose suite it is."""
        rc, out, hung, seconds = run()
        failed, running = parse_ctest(out)
        result = {"judge": judge, "build_s": build_seconds, "test_s": seconds}
        if hung:
            return dict(result, status="hung", detail="past the cap of %ds; running: %s" % (
                self.cap, ", ".join(running) or "?"))
        if rc == 0:
            return dict(result, status="survived", detail="")
        timed_out = [name for name, why in failed if "Timeout" in why]
        detail = ", ".join(f"{name} ({why})" for name, why in failed[:3]) or out[-300:]
        return dict(result, status="hung" if timed_out else "killed", detail=detail)

    def finish(self):
        self.restore()


TEST_LINE = re.compile(r"Test\s+#(\d+):\s+(\S+)\s+\.*\s*(.*?)\s+[\d.]+ sec")
START_LINE = re.compile(r"Start\s+(\d+):\s+(\S+)")


def parse_ctest(out):
    failed, done, started = [], set(), {}
    for line in out.splitlines():
        s = START_LINE.search(line)
        if s:
            started[s.group(1)] = s.group(2)
            continue
        t = TEST_LINE.search(line)
        if t:
            done.add(t.group(1))
            if "Passed" not in t.group(3):
                failed.append((t.group(2), t.group(3).strip("* ")))
    running = [name for number, name in started.items() if number not in done]
    return failed, running


# ----------------------------------------------------------------------------------------
# Campaigns


def prepare_judge_tree(jobs):
    """The repository's own plain build, brought up to date: the sample's judge."""
    build = ROOT / "build" / "plain"
    if not (build / "CMakeCache.txt").exists():
        subprocess.run(["cmake", "--preset", "plain"], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build), "-j", str(jobs)], check=True,
                   stdout=subprocess.DEVNULL)
    return build


def run_campaign(mutants, args, sample=False, journal=None, known=None):
    """Judges `mutants`, each result also appended to `journal` as it comes; those in `known`
    (id to result) are taken as they are."""
    known = known or {}
    base = Path(args.tree_base)
    base.mkdir(parents=True, exist_ok=True)
    equivalents = load_equivalents()
    originals = {m.file: (ROOT / m.file).read_text() for m in mutants}
    judge = prepare_judge_tree(args.jobs) if sample else None
    needs_sim = any(not in_library(m.file) for m in mutants)
    workers = [Worker(i, base, args.jobs, args.cap, not sample, judge, needs_sim)
               for i in range(args.workers)]
    print(f"preparing {len(workers)} worker tree(s) under {base} ...", flush=True)
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        list(pool.map(lambda w: w.prepare(), workers))
    for w in workers:
        rc, out, hung, seconds = w.suite()
        if rc != 0 or hung:
            sys.exit(f"worker {w.index}: the unmutated suite fails:\n{out[-3000:]}")
    print(f"worker trees ready in {time.monotonic() - started:.0f} s; "
          f"judging {len(mutants)} mutants", flush=True)
    results = {m.ident: known[m.ident] for m in mutants if m.ident in known}
    queue = [m for m in mutants if m.ident not in known]
    total = len(queue)
    print(f"{len(results)} taken from the journal, {total} to judge", flush=True)
    journal_file = open(journal, "a") if journal else None
    lock = threading.Lock()
    done = [0]

    def loop(worker):
        while True:
            with lock:
                if not queue:
                    break
                m = queue.pop(0)
            result = worker.judge(m, originals[m.file])
            with lock:
                results[m.ident] = result
                if journal_file:
                    journal_file.write(json.dumps(dict(result, id=m.ident)) + "\n")
                    journal_file.flush()
                done[0] += 1
                if not sample and (done[0] % 25 == 0 or result["status"] == "survived"):
                    mark = " SURVIVED" if result["status"] == "survived" else ""
                    print(f"  {done[0]}/{total} {m.ident} {m.file}:{m.line} {m.operator}"
                          f"{mark}", flush=True)
        worker.finish()

    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        list(pool.map(loop, workers))
    if journal_file:
        journal_file.close()
    elapsed = time.monotonic() - started
    return results, equivalents, originals, elapsed



def select_sample(mutants, equivalents):
    """A fixed sample: in each area, the mutants with the smallest ids (ids are hashes, so
    this is a spread that moves only when a sampled line changes)."""
    by_area = {}
    for m in sorted(mutants, key=lambda m: m.ident):
        area = area_of(m.file)
        if m.ident in equivalents or m.operator in TSAN_JUDGED or area not in SAMPLED_AREAS:
            continue
        chosen = by_area.setdefault(area, [])
        if len(chosen) < SAMPLE_PER_AREA:
            chosen.append(m)
    return [m for area in sorted(by_area) for m in by_area[area]]
