"""The figures of a campaign: per file, what was generated, built, killed, hung, survived and
listed as equivalent, the score by the plain suite alone and with the sanitizer judges; every
result and every survivor's diff in a file; and the listed equivalents that a test kills."""

import sys

from mutate.operators import diff_of

COUNTS = ("generated", "compiled", "killed", "hung", "survived", "equivalent", "plain")
FAILED = ("killed", "hung")


def judge_of(result):
    """The build whose suite gave the verdict. Journals written before results named it carry
    it in the detail only."""
    if "judge" in result:
        return result["judge"]
    detail = result.get("detail", "")
    for judge in ("tsan", "asan", "valgrind"):
        if detail.startswith("under " + judge):
            return judge
    return "plain"


def figures(mutants, results, equivalents):
    """Per file, the counts of COUNTS. A listed equivalent that a test kills is counted as
    killed: the list is wrong, not the kill (see wrong_equivalents)."""
    rows = {}
    for m in mutants:
        r = results[m.ident]
        row = rows.setdefault(m.file, dict.fromkeys(COUNTS, 0))
        row["generated"] += 1
        if r["status"] == "uncompiled":
            continue
        row["compiled"] += 1
        if r["status"] in FAILED:
            row[r["status"]] += 1
            if judge_of(r) == "plain":
                row["plain"] += 1
        elif m.ident in equivalents:
            row["equivalent"] += 1
        else:
            row["survived"] += 1
    return rows


def print_figures(rows, out=sys.stdout):
    header = (f"{'file':44} {'gen':>5} {'built':>5} {'killed':>6} {'hung':>4} {'surv':>4} "
              f"{'equiv':>5} {'plain':>7} {'score':>7}")
    print(header, file=out)
    total = dict.fromkeys(COUNTS, 0)
    for f, row in rows.items():
        for k in total:
            total[k] += row[k]
        print(format_row(f, row), file=out)
    print(format_row("total", total), file=out)
    print("plain: killed and hung by the plain suite alone; score: with the sanitizer judges "
          "of the plain suite's survivors (TSan, ASan, valgrind)", file=out)


def percent(part, whole):
    return f"{100.0 * part / whole:.1f}%" if whole else "-"


def format_row(name, row):
    scored = row["compiled"] - row["equivalent"]
    return (f"{name:44} {row['generated']:5} {row['compiled']:5} {row['killed']:6} "
            f"{row['hung']:4} {row['survived']:4} {row['equivalent']:5} "
            f"{percent(row['plain'], scored):>7} {percent(row['killed'] + row['hung'], scored):>7}")


def wrong_equivalents(mutants, results, equivalents):
    """The listed equivalents that a judge kills (or that hang): each entry is wrong."""
    return [m for m in mutants
            if m.ident in equivalents and m.ident in results
            and results[m.ident]["status"] in FAILED]


def print_equivalents_verdict(listed, results, wrong, out=sys.stdout):
    judged = [m for m in listed if m.ident in results]
    unbuilt = [m for m in judged if results[m.ident]["status"] == "uncompiled"]
    print(f"listed equivalents judged again: {len(judged)}, {len(judged) - len(wrong) - len(unbuilt)}"
          f" survive, {len(wrong)} killed or hung, {len(unbuilt)} not built", file=out)
    for m in unbuilt:
        print(f"  does not build: {m.ident} {m.file}:{m.line} {m.function} {m.operator}: "
              f"{results[m.ident]['detail'][:120]}", file=out)
    for m in wrong:
        r = results[m.ident]
        print(f"  WRONG EQUIVALENT {m.ident} {m.file}:{m.line} {m.function} {m.operator} "
              f"{r['status']} by {judge_of(r)}: {r['detail'][:160]}", file=out)


def write_results(path, mutants, results, equivalents, originals, rows, elapsed):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "w") as out:
        out.write(f"# mutation run: {len(mutants)} mutants in {elapsed:.0f} s\n")
        print_figures(rows, out)
        out.write("\n# every mutant: id status judge file:line function operator | change | "
                  "detail\n")
        for m in mutants:
            r = results[m.ident]
            status = r["status"]
            if m.ident in equivalents:
                status = "equivalent" if status == "survived" else status + "-but-listed"
            out.write(f"{m.ident} {status} {judge_of(r)} {m.file}:{m.line} {m.function} "
                      f"{m.operator} | {m.mutated} | {r['detail']} "
                      f"({r['build_s']:.1f}+{r['test_s']:.1f} s)\n")
        out.write("\n# survivors\n")
        for m in mutants:
            if results[m.ident]["status"] != "survived":
                continue
            tag = "equivalent: " + equivalents[m.ident] if m.ident in equivalents else "SURVIVED"
            out.write(f"\n## {m.ident} {m.file}:{m.line} {m.function} {m.operator} ({tag})\n")
            out.write(diff_of(m, originals[m.file]))
