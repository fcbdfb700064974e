"""The mutants of a C++ source file: each is one small textual change, named by a hash of its
key (the file, the enclosing function, the text of the lines it changes with whitespace
collapsed, the operator, the changed text, and which occurrence of that tuple it is in the
function), so that edits elsewhere in the file keep its id."""

import dataclasses
import difflib
import hashlib
import re
from pathlib import Path

OPERATORS = ("relational", "logical", "negation", "condition", "delete", "constant",
             "memory-order", "lock")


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
        if any(word in line for word in ("static_assert", "alignas", "template", "__attribute__")):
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


def mutants_of(files, root):
    out = []
    for f in files:
        out.extend(generate(root / f, rel=f))
    return out


def diff_of(m, text):
    return "".join(difflib.unified_diff(
        text.splitlines(True), m.apply(text).splitlines(True),
        "a/" + m.file, "b/" + m.file, n=1))

