#!/usr/bin/env python3
"""Mutation testing for the module, the metadata layer and the reference host's account.

Each mutant is one small textual change to one source file. A mutant is judged in a worker
tree (a copy of the repository with its own plain build under build/mutate/): its library is
rebuilt and the plain test suite runs with a wall cap. A failing test kills it, a run past
the cap is a hang (killed too, and named); a mutant that does not build is not scored.

    scripts/mutate.py list [FILE...]                  every mutant: id, operator, line, change
    scripts/mutate.py show --file F --mutant ID       the mutant as a diff
    scripts/mutate.py apply --file F --mutant ID [--tree DIR]
                                                      write the mutant into DIR/F (default .)
    scripts/mutate.py run [FILE...] [--workers N]     judge every mutant, print the figures
    scripts/mutate.py sample                          judge the fixed sample; fails on a survivor

A mutant's id is a hash of its key: the file, the enclosing function, the text of the lines it
changes (whitespace collapsed), the operator and the changed text, and which occurrence of
that tuple it is in the function. Edits elsewhere in the file keep the id.
scripts/mutate/equivalents.txt lists, by id, the mutants that cannot change what a caller
sees, each with its reason.
"""

import argparse
import concurrent.futures
import dataclasses
import difflib
import hashlib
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

ROOT = Path(__file__).resolve().parent.parent
EQUIVALENTS = ROOT / "scripts" / "mutate" / "equivalents.txt"
DEFAULT_FILES = [
    "recorder/interfaces/Callbacks.cpp",
    "recorder/camera_hal/CameraHal.cpp",
    "recorder/camera_hal/StreamConfig.cpp",
    "recorder/camera_hal/BurstAssembly.cpp",
    "recorder/camera_hal/ReprocessCycle.cpp",
    "platform/src/camera_metadata.cpp",
    "platform/src/camera_metadata_tags.cpp",
    "platform/src/CameraMetadata.cpp",
    "sim/report/BufferAccount.cpp",
    "sim/report/Latency.cpp",
    "sim/report/ModuleLog.cpp",
    "sim/report/Summary.cpp",
    "sim/report/Trace.cpp",
]
# Warnings that a mutant provokes without being wrong code: an unused name is what a deleted
# statement leaves behind. The mutant is scored, not lost.
MUTANT_CXX_FLAGS = " ".join(
    "-Wno-error=" + w
    for w in ("unused-parameter", "unused-variable", "unused-but-set-variable",
              "unused-function", "unused-private-field", "unused-lambda-capture"))
OPERATORS = ("relational", "logical", "negation", "condition", "delete", "constant",
             "memory-order", "lock")
SAMPLE_PER_AREA = 4
# A survivor of the plain suite is judged again in a sanitizer build (see sanitizer_for).
TSAN_JUDGED = ("lock", "memory-order")
SANITIZER_FLAGS = {
    "tsan": "-fsanitize=thread -fno-omit-frame-pointer",
    "asan": "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer",
}


# ----------------------------------------------------------------------------------------
# Reading the source


def code_mask(text):
    """The text with comments, string and character literals and preprocessor lines blanked
    (newlines kept), so that offsets match the original."""
    out = list(text)
    i, n = 0, len(text)
    line_start = True

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if line_start and c in " \t":
            i += 1
            continue
        if line_start and c == "#":
            j = i
            while j < n:
                if text[j] == "\n" and text[j - 1] != "\\":
                    break
                j += 1
            blank(i, j)
            i = j
            continue
        line_start = c == "\n"
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i)
            delim = text[i + 2:open_paren]
            j = text.find(")" + delim + '"', open_paren)
            j = n if j < 0 else j + len(delim) + 2
            blank(i, j)
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator 1'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            blank(i, j + 1)
            i = j + 1
        else:
            i += 1
    return "".join(out)


FUNCTION_NAME = re.compile(r"((?:[A-Za-z_~][\w]*::)*(?:operator\s*[^\s(]+|~?[A-Za-z_]\w*))\s*\(")


def scopes(code):
    """For every offset, the name of the innermost enclosing function ('' outside any), and
    for every offset whether it is at namespace scope (outside functions and classes)."""
    func_at = [""] * (len(code) + 1)
    ns_at = [False] * (len(code) + 1)
    stack = []  # (kind, name)
    boundary = 0
    current, at_ns = "", True
    for i, c in enumerate(code):
        func_at[i] = current
        ns_at[i] = at_ns
        if c == "{":
            header = code[boundary:i]
            if any(kind in ("func", "block") for kind, _ in stack):
                entry = ("block", current)
            elif re.search(r"\bnamespace\b", header) or re.search(r"\bextern\s*$", header):
                entry = ("ns", "")
            elif re.search(r"\b(class|struct|union|enum)\b", header) and "(" not in header:
                entry = ("class", "")
            elif "(" in header and not re.search(r"=\s*$", header):
                match = FUNCTION_NAME.search(header)
                entry = ("func", match.group(1) if match else "?")
            else:
                entry = ("init", current)
            stack.append(entry)
            boundary = i + 1
        elif c == "}":
            if stack:
                stack.pop()
            boundary = i + 1
        elif c == ";":
            boundary = i + 1
        else:
            continue
        names = [name for kind, name in stack if kind == "func"]
        current = names[0] if names else ""
        at_ns = all(kind == "ns" for kind, _ in stack) or (
            bool(stack) and stack[-1][0] == "init" and all(k in ("ns", "init") for k, _ in stack))
    func_at[len(code)] = current
    return func_at, ns_at


def matching_paren(code, open_index):
    depth = 0
    for j in range(open_index, len(code)):
        if code[j] == "(":
            depth += 1
        elif code[j] == ")":
            depth -= 1
            if depth == 0:
                return j
    return -1


# ----------------------------------------------------------------------------------------
# Mutants


@dataclasses.dataclass
class Mutant:
    file: str
    function: str
    operator: str
    start: int
    end: int
    replacement: str
    line: int = 0
    original: str = ""
    mutated: str = ""
    ident: str = ""

    def apply(self, text):
        return text[:self.start] + self.replacement + text[self.end:]


def normalize(s):
    return " ".join(s.split())


RELATIONAL = {"<": ("<=", ">="), "<=": ("<", ">"), ">": (">=", "<="), ">=": (">", "<"),
              "==": ("!=",), "!=": ("==",)}
LOCK_GUARD = re.compile(
    r"(?:std::)?(?:lock_guard|unique_lock|scoped_lock)\b[^;]*;|(?:android::)?Mutex::Autolock\b[^;]*;")
DECLARATION = re.compile(
    r"^(?:(?:const|static|constexpr|volatile|unsigned|signed)\s+)*[A-Za-z_][\w:]*(?:<[^;=()]*>)?"
    r"(?:\s*[*&]+\s*|\s+)(?:[*&]\s*)*(?:\[[^\]]*\]|[A-Za-z_]\w*)\s*(?:=|\{|\(|;|\[)")
COMPOUND_HEAD = re.compile(r"(?:else\b|(?:if|for|while|switch)\s*(?=\())")
NOT_DELETED = re.compile(r"^(?:return\b\s*[^;\s]|case\b|default\b|do\b|try\b|goto\b|using\b|"
                         r"typedef\b|static_assert\b|\{|\}|;)")


def statements(code, lo, hi):
    """Simple statements (start, end-after-';') in code[lo:hi], at any nesting, skipping the
    heads of if/else/for/while."""
    found = []
    i = lo
    while i < hi:
        while i < hi and code[i] in " \t\n":
            i += 1
        if i >= hi:
            break
        c = code[i]
        if c in "{};":
            i += 1
            continue
        head = COMPOUND_HEAD.match(code, i)
        if head:
            if code.startswith("else", i):
                i += 4
                continue
            j = matching_paren(code, head.end())
            if j < 0:
                break
            i = j + 1
            continue
        # Up to the ';' at depth 0; a '{' first means a block-bearing construct (lambda,
        # initializer): step into it.
        depth = 0
        j = i
        while j < hi:
            ch = code[j]
            if ch in "([":
                depth += 1
            elif ch in ")]":
                depth -= 1
            elif ch == ";" and depth == 0:
                break
            elif ch in "{}" and depth == 0:
                break
            j += 1
        if j < hi and code[j] == ";":
            found.append((i, j + 1))
            i = j + 1
        else:
            i = j + 1
    return found


def generate(path, text=None, rel=None):
    rel = rel or str(path)
    if text is None:
        text = Path(path).read_text()
    code = code_mask(text)
    func_at, ns_at = scopes(code)
    raw = []

    def add(op, start, end, replacement):
        raw.append(Mutant(rel, func_at[start], op, start, end, replacement))

    def in_function(k):
        return func_at[k] != ""

    for m in re.finditer(r"(?<=\s)(<=|>=|==|!=|<|>)(?=\s)", code):
        if in_function(m.start()):
            for r in RELATIONAL[m.group(1)]:
                add("relational", m.start(), m.end(), r)
    for m in re.finditer(r"(?<=\s)(&&|\|\|)(?=\s)", code):
        if in_function(m.start()):
            add("logical", m.start(), m.end(), "||" if m.group(1) == "&&" else "&&")
    for m in re.finditer(r"!(?!=)", code):
        before = code[:m.start()].rstrip()[-1:]
        if in_function(m.start()) and not (before.isalnum() or before in "_)]"):
            add("negation", m.start(), m.end(), "")
    for m in re.finditer(r"\b(if|while)\s*\(", code):
        if not in_function(m.start()):
            continue
        open_index = m.end() - 1
        close = matching_paren(code, open_index)
        if close < 0:
            continue
        cond = code[open_index + 1:close]
        if not cond.strip() or ";" in cond:
            continue
        lo, hi = open_index + 1, close
        add("condition", lo, hi, "false")
        if m.group(1) == "if":
            add("condition", lo, hi, "true")
            simple = not re.search(r"&&|\|\|", cond) and (
                cond.lstrip().startswith("!") or re.search(r"\s(==|!=|<|>|<=|>=)\s", cond))
            if not simple:
                add("negation", lo, hi, "!(" + text[lo:hi] + ")")
    for m in re.finditer(r"\bfor\s*\(", code):
        if not in_function(m.start()):
            continue
        open_index = m.end() - 1
        close = matching_paren(code, open_index)
        parts = code[open_index + 1:close].split(";")
        if close < 0 or len(parts) != 3 or not parts[1].strip():
            continue
        lo = open_index + 1 + len(parts[0]) + 1
        hi = lo + len(parts[1])
        add("condition", lo, hi, " false")
    for m in re.finditer(r"(?<![\w.])(0[xX][0-9a-fA-F]+|\d+)([uUlL]*)(?![\w.'])", code):
        k = m.start()
        line_start = code.rfind("\n", 0, k) + 1
        line_end = code.find("\n", k)
        line = code[line_start:line_end if line_end >= 0 else len(code)]
        if "static_assert" in line or "alignas" in line or "template" in line:
            continue
        if not (in_function(k) or ns_at[k]):
            continue
        digits, suffix = m.group(1), m.group(2)
        value = int(digits, 0)
        for moved in (value + 1, value - 1):
            if moved < 0:
                continue
            shown = hex(moved) if digits.lower().startswith("0x") else str(moved)
            add("constant", m.start(), m.end(), shown + suffix)
    for m in re.finditer(r"std::memory_order_(?:acquire|release|acq_rel|seq_cst|consume)\b", code):
        if in_function(m.start()):
            add("memory-order", m.start(), m.end(), "std::memory_order_relaxed")
    bodies = []
    k = 0
    while k < len(code):
        if code[k] == "{" and in_function(k + 1) and (k == 0 or not in_function(k)):
            depth, j = 0, k
            while j < len(code):
                if code[j] == "{":
                    depth += 1
                elif code[j] == "}":
                    depth -= 1
                    if depth == 0:
                        break
                j += 1
            bodies.append((k + 1, j))
            k = j
        k += 1
    for lo, hi in bodies:
        for start, end in statements(code, lo, hi):
            stmt = code[start:end]
            if LOCK_GUARD.match(stmt):
                add("lock", start, end, "{}")
            elif not NOT_DELETED.match(stmt) and not DECLARATION.match(stmt):
                add("delete", start, end, "{}")
    return finish(raw, text)


def finish(raw, text):
    line_starts = [0] + [i + 1 for i, c in enumerate(text) if c == "\n"]

    def line_of(offset):
        lo, hi = 0, len(line_starts) - 1
        while lo < hi:
            mid = (lo + hi + 1) // 2
            if line_starts[mid] <= offset:
                lo = mid
            else:
                hi = mid - 1
        return lo

    seen = {}
    result = []
    raw.sort(key=lambda m: (m.start, m.end, m.operator, m.replacement))
    unique = []
    for m in raw:
        if unique and (unique[-1].start, unique[-1].end, unique[-1].replacement) == (
                m.start, m.end, m.replacement):
            continue
        unique.append(m)
    for m in unique:
        first = line_of(m.start)
        last = line_of(max(m.start, m.end - 1))
        span_lo = line_starts[first]
        span_hi = line_starts[last + 1] if last + 1 < len(line_starts) else len(text)
        original_span = text[span_lo:span_hi]
        mutated_span = (text[span_lo:m.start] + m.replacement + text[m.end:span_hi])
        m.line = first + 1
        m.original = normalize(original_span)
        m.mutated = normalize(mutated_span)
        key = (m.file, m.function, m.original, m.operator, m.mutated)
        occurrence = seen.get(key, 0)
        seen[key] = occurrence + 1
        digest = hashlib.sha1("\x1f".join(key + (str(occurrence),)).encode()).hexdigest()
        m.ident = digest[:10]
        result.append(m)
    return result


def mutants_of(files, root=ROOT):
    out = []
    for f in files:
        out.extend(generate(root / f, rel=f))
    return out


def diff_of(m, text):
    return "".join(difflib.unified_diff(
        text.splitlines(True), m.apply(text).splitlines(True),
        "a/" + m.file, "b/" + m.file, n=1))


def sanitizer_for(m):
    """The sanitizer build that judges a survivor of the plain suite again, if any: a lost lock
    or a relaxed order shows on this host only to the race detector; a leak or a read past a
    bound (the metadata layer's byte handling, the module's walk of the formats map, which
    answers the same after reading one value too many) only to ASan and LSan."""
    if m.operator in TSAN_JUDGED:
        return "tsan"
    if m.file.startswith(("platform/", "recorder/")):
        return "asan"
    return None


def area_of(path):
    if path.startswith("recorder/"):
        return "module"
    if path.startswith("platform/"):
        return "metadata"
    if path == "sim/report/BufferAccount.cpp":
        return "account"
    return "host report"


SAMPLED_AREAS = ("module", "metadata", "account")


# The programs that link the reference host's static library, and the ctest label of their
# tests (a new such program shows at once: its tests are missing from a sample tree's run).
SIM_PROGRAMS = {"zelk-reprocess-sim", "sim_test", "sim_checking_test_checking",
                "sim_replay_test_checking", "sim_replay_sequence_test", "zelk-replay"}
SIM_LABEL = "^sim$"
LIBRARY_DIRS = ("recorder", "platform")


def targets_of(path):
    """What a change to `path` rebuilds. The module (both builds of it: the checking one has the
    same code around its hooks) and the metadata layer are shared libraries the tests load:
    rebuilding the library is enough. The host is a static library: its programs are linked
    again."""
    if path.startswith("recorder/"):
        return {"zelk_camera_hal", "zelk_camera_hal_checking"}
    if path.startswith("platform/"):
        return {"zelk_camera_metadata"}
    return {"all"}


def in_library(path):
    return path.split("/")[0] in LIBRARY_DIRS


def load_equivalents(path=EQUIVALENTS):
    equivalents = {}
    if not path.exists():
        return equivalents
    for line in path.read_text().splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        ident, _, rest = line.partition(" ")
        reason = rest.partition("|")[2].strip()
        equivalents[ident] = reason or rest
    return equivalents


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
            return {"status": "uncompiled", "detail": error, "build_s": build_seconds,
                    "test_s": 0.0}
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
                return {"status": "uncompiled", "detail": preset + " build: " + error,
                        "build_s": build_seconds, "test_s": 0.0}
            self.rebuild_sanitizer[preset] = set()
            again = self.verdict(time.monotonic() - started, lambda: self.ctest(build))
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
        return dict(result, status="killed", detail="under valgrind: " + first.strip()[:200])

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

    def verdict(self, build_seconds, run):
        rc, out, hung, seconds = run()
        failed, running = parse_ctest(out)
        if hung:
            return {"status": "hung", "detail": "past the cap of %ds; running: %s" % (
                self.cap, ", ".join(running) or "?"), "build_s": build_seconds, "test_s": seconds}
        if rc == 0:
            return {"status": "survived", "detail": "", "build_s": build_seconds,
                    "test_s": seconds}
        timed_out = [name for name, why in failed if "Timeout" in why]
        detail = ", ".join(f"{name} ({why})" for name, why in failed[:3]) or out[-300:]
        return {"status": "hung" if timed_out else "killed", "detail": detail,
                "build_s": build_seconds, "test_s": seconds}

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


def figures(mutants, results, equivalents):
    rows = {}
    for m in mutants:
        r = results[m.ident]
        row = rows.setdefault(m.file, dict(generated=0, compiled=0, killed=0, hung=0,
                                           survived=0, equivalent=0))
        row["generated"] += 1
        if r["status"] == "uncompiled":
            continue
        row["compiled"] += 1
        if r["status"] == "killed":
            row["killed"] += 1
        elif r["status"] == "hung":
            row["hung"] += 1
        elif m.ident in equivalents:
            row["equivalent"] += 1
        else:
            row["survived"] += 1
    return rows


def print_figures(rows, out=sys.stdout):
    header = f"{'file':44} {'gen':>5} {'built':>5} {'killed':>6} {'hung':>4} {'surv':>4} {'equiv':>5} {'score':>7}"
    print(header, file=out)
    total = dict(generated=0, compiled=0, killed=0, hung=0, survived=0, equivalent=0)
    for f, row in rows.items():
        for k in total:
            total[k] += row[k]
        print(format_row(f, row), file=out)
    print(format_row("total", total), file=out)


def format_row(name, row):
    scored = row["compiled"] - row["equivalent"]
    score = f"{100.0 * (row['killed'] + row['hung']) / scored:.1f}%" if scored else "-"
    return (f"{name:44} {row['generated']:5} {row['compiled']:5} {row['killed']:6} "
            f"{row['hung']:4} {row['survived']:4} {row['equivalent']:5} {score:>7}")


def write_results(path, mutants, results, equivalents, originals, rows, elapsed):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "w") as out:
        out.write(f"# mutation run: {len(mutants)} mutants in {elapsed:.0f} s\n")
        print_figures(rows, out)
        out.write("\n# every mutant: id status file:line function operator | change | detail\n")
        for m in mutants:
            r = results[m.ident]
            status = r["status"]
            if status == "survived" and m.ident in equivalents:
                status = "equivalent"
            out.write(f"{m.ident} {status} {m.file}:{m.line} {m.function} {m.operator} | "
                      f"{m.mutated} | {r['detail']} ({r['build_s']:.1f}+{r['test_s']:.1f} s)\n")
        out.write("\n# survivors\n")
        for m in mutants:
            if results[m.ident]["status"] != "survived":
                continue
            tag = "equivalent: " + equivalents[m.ident] if m.ident in equivalents else "SURVIVED"
            out.write(f"\n## {m.ident} {m.file}:{m.line} {m.function} {m.operator} ({tag})\n")
            out.write(diff_of(m, originals[m.file]))


def select_sample(mutants, equivalents):
    """A fixed sample: in each area, the mutants with the smallest ids (ids are hashes, so
    this is a spread that moves only when a sampled line changes)."""
    by_area = {}
    for m in sorted(mutants, key=lambda m: m.ident):
        if m.ident in equivalents or m.operator in TSAN_JUDGED or area_of(m.file) not in SAMPLED_AREAS:
            continue
        by_area.setdefault(area_of(m.file), [])
        if len(by_area[area_of(m.file)]) < SAMPLE_PER_AREA:
            by_area[area_of(m.file)].append(m)
    return [m for area in sorted(by_area) for m in by_area[area]]


# ----------------------------------------------------------------------------------------
# Commands


def find(files, ident):
    for m in mutants_of(files):
        if m.ident == ident:
            return m
    sys.exit(f"no mutant {ident} in {' '.join(files)}")


def cmd_list(args):
    for m in mutants_of(args.files or DEFAULT_FILES):
        if args.operator and m.operator not in args.operator:
            continue
        print(f"{m.ident} {m.file}:{m.line} {m.function} {m.operator} | {m.mutated}")


def cmd_show(args):
    m = find([args.file], args.mutant)
    sys.stdout.write(diff_of(m, (ROOT / m.file).read_text()))


def cmd_apply(args):
    tree = Path(args.tree).resolve()
    text = (tree / args.file).read_text()
    for m in generate(tree / args.file, text=text, rel=args.file):
        if m.ident == args.mutant:
            (tree / args.file).write_text(m.apply(text))
            sys.stdout.write(diff_of(m, text))
            return
    sys.exit(f"no mutant {args.mutant} in {tree / args.file}")


def cmd_run(args):
    mutants = mutants_of(args.files or DEFAULT_FILES)
    if args.operator:
        mutants = [m for m in mutants if m.operator in args.operator]
    if args.ids:
        wanted = set(args.ids.split(","))
        mutants = [m for m in mutants if m.ident in wanted]
    journal = Path(args.results).with_suffix(".jsonl")
    known = {}
    if args.resume and journal.exists():
        for line in journal.read_text().splitlines():
            entry = json.loads(line)
            known[entry["id"]] = entry
        # Survivors are judged again, the tests may have grown since; but not those listed as
        # equivalent, which no test can kill.
        listed = load_equivalents()
        known = {k: v for k, v in known.items() if v["status"] != "survived" or k in listed}
    elif journal.exists():
        journal.unlink()
    results, equivalents, originals, elapsed = run_campaign(mutants, args, journal=journal,
                                                            known=known)
    rows = figures(mutants, results, equivalents)
    print_figures(rows)
    path = Path(args.results)
    write_results(path, mutants, results, equivalents, originals, rows, elapsed)
    print(f"{len(mutants)} mutants in {elapsed:.0f} s; every result and survivor's diff: {path}")
    stale = set(equivalents) - {m.ident for m in mutants_of(DEFAULT_FILES)}
    if stale and not args.files:
        print(f"equivalents no longer generated (remove them): {' '.join(sorted(stale))}")


def cmd_report(args):
    """The figures and the results file again from the journal, with today's equivalents."""
    journal = Path(args.journal)
    judged = {}
    for line in journal.read_text().splitlines():
        entry = json.loads(line)
        judged[entry["id"]] = entry
    mutants = [m for m in mutants_of(args.files or DEFAULT_FILES) if m.ident in judged]
    equivalents = load_equivalents()
    originals = {m.file: (ROOT / m.file).read_text() for m in mutants}
    rows = figures(mutants, judged, equivalents)
    print_figures(rows)
    write_results(Path(args.results), mutants, judged, equivalents, originals, rows, 0)
    print(f"{len(mutants)} judged mutants; every result and survivor's diff: {args.results}")


def cmd_sample(args):
    mutants = mutants_of(DEFAULT_FILES)
    equivalents = load_equivalents()
    chosen = select_sample(mutants, equivalents)
    results, equivalents, originals, elapsed = run_campaign(chosen, args, sample=True)
    survivors = []
    for m in chosen:
        r = results[m.ident]
        print(f"  {m.ident} {r['status']:10} {m.file}:{m.line} {m.operator}: {m.mutated[:70]}"
              f" ({r['build_s']:.1f}+{r['test_s']:.1f} s)")
        if r["status"] == "survived":
            survivors.append(m)
    print(f"sample: {len(chosen)} mutants in {elapsed:.0f} s, {len(survivors)} survived")
    for m in survivors:
        sys.stdout.write(diff_of(m, originals[m.file]))
    if survivors:
        print("a mutant of the sample survived: a test should fail on it, or it belongs in "
              f"{EQUIVALENTS.relative_to(ROOT)} with the reason it cannot change behaviour")
        sys.exit(1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("list")
    p.add_argument("files", nargs="*")
    p.add_argument("--operator", action="append", choices=OPERATORS)
    p.set_defaults(func=cmd_list)
    for name, func in (("show", cmd_show), ("apply", cmd_apply)):
        p = sub.add_parser(name)
        p.add_argument("--file", required=True)
        p.add_argument("--mutant", required=True)
        if name == "apply":
            p.add_argument("--tree", default=".")
        p.set_defaults(func=func)
    p = sub.add_parser("report")
    p.add_argument("files", nargs="*")
    p.add_argument("--results", default=str(ROOT / "build" / "mutate" / "results.txt"))
    p.add_argument("--journal", default=str(ROOT / "build" / "mutate" / "results.jsonl"))
    p.set_defaults(func=cmd_report)
    for name, func in (("run", cmd_run), ("sample", cmd_sample)):
        p = sub.add_parser(name)
        if name == "run":
            p.add_argument("files", nargs="*")
            p.add_argument("--operator", action="append", choices=OPERATORS)
            p.add_argument("--ids", help="comma-separated mutant ids")
            p.add_argument("--results", default=str(ROOT / "build" / "mutate" / "results.txt"))
            p.add_argument("--resume", action="store_true",
                           help="keep the journal's killed, hung and unbuilt mutants (a mutant's "
                           "id fixes its change); judge the rest and the survivors again")
        # The sample runs in make test, on CI's two cores: one worker tree of its own.
        p.add_argument("--workers", type=int, default=1 if name == "sample" else 4)
        p.add_argument("--jobs", type=int, default=2 if name == "sample" else 3,
                       help="build and ctest jobs per worker")
        p.add_argument("--cap", type=int, default=60, help="wall seconds for one suite run")
        p.add_argument("--tree-base", default=str(
            ROOT / "build" / ("mutate-sample" if name == "sample" else "mutate")))
        p.set_defaults(func=func)
    args = parser.parse_args()
    args.func(args)


if __name__ == "__main__":
    main()
