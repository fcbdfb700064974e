#!/usr/bin/env python3
"""Mutation testing for the module, its host checks, the metadata layer and the reference host's
account.

Each mutant is one small textual change to one source file. A mutant is judged in a worker
tree (a copy of the repository with its own plain build under build/mutate/): its library is
rebuilt and the plain test suite runs with a wall cap. A failing test kills it, a run past
the cap is a hang (killed too, and named); a mutant that does not build is not scored.

    scripts/mutate.py list [FILE...]                  every mutant: id, operator, line, change
    scripts/mutate.py show --file F --mutant ID       the mutant as a diff
    scripts/mutate.py apply --file F --mutant ID [--tree DIR]
                                                      write the mutant into DIR/F (default .)
    scripts/mutate.py run [FILE...] [--workers N]     judge every mutant and every listed
                                                      equivalent, print the figures; fails on a
                                                      listed equivalent that a test kills
    scripts/mutate.py report [FILE...]                the figures again from the journal
    scripts/mutate.py sample                          judge the fixed sample; fails on a survivor

The parts live in scripts/mutate/: operators.py (the mutants and their ids), runner.py (worker
trees and judges), report.py (the figures), areas.py (the files and the listed equivalents).
scripts/mutate/equivalents.txt lists, by id, the mutants that cannot change what a caller
sees, each with its reason.
"""

import argparse
import json
import sys
from pathlib import Path

from mutate.areas import DEFAULT_FILES, EQUIVALENTS, ROOT, load_equivalents
from mutate.operators import OPERATORS, diff_of, generate, mutants_of
from mutate.report import (figures, print_equivalents_verdict, print_figures, write_results,
                           wrong_equivalents)
from mutate.runner import run_campaign, select_sample


def find(files, ident):
    for m in mutants_of(files, ROOT):
        if m.ident == ident:
            return m
    sys.exit(f"no mutant {ident} in {' '.join(files)}")


def cmd_list(args):
    for m in mutants_of(args.files or DEFAULT_FILES, ROOT):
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


def read_journal(path):
    judged = {}
    for line in path.read_text().splitlines():
        entry = json.loads(line)
        judged[entry["id"]] = entry
    return judged


def selected_mutants(args):
    if args.equivalents_only:
        return []
    mutants = mutants_of(args.files or DEFAULT_FILES, ROOT)
    if args.operator:
        mutants = [m for m in mutants if m.operator in args.operator]
    if args.ids:
        wanted = set(args.ids.split(","))
        mutants = [m for m in mutants if m.ident in wanted]
    return mutants


def cmd_run(args):
    mutants = selected_mutants(args)
    equivalents = load_equivalents()
    every = mutants_of(DEFAULT_FILES, ROOT)
    # Every listed equivalent is judged on every run, whatever the files asked for: a test
    # written since may kill one, and then the list is wrong.
    listed = [] if args.no_equivalents else [m for m in every if m.ident in equivalents]
    chosen = {m.ident for m in mutants}
    judged = mutants + [m for m in listed if m.ident not in chosen]
    journal = Path(args.results).with_suffix(".jsonl")
    known = {}
    if args.resume and journal.exists():
        # Survivors are judged again, the tests may have grown since; and so are the listed
        # equivalents.
        known = {k: v for k, v in read_journal(journal).items()
                 if v["status"] != "survived" and k not in equivalents}
    elif journal.exists():
        journal.unlink()
    results, equivalents, originals, elapsed = run_campaign(judged, args, journal=journal,
                                                            known=known)
    rows = figures(mutants, results, equivalents)
    print_figures(rows)
    path = Path(args.results)
    write_results(path, judged, results, equivalents, originals, rows, elapsed)
    print(f"{len(judged)} mutants in {elapsed:.0f} s; every result and survivor's diff: {path}")
    stale = set(equivalents) - {m.ident for m in every}
    if stale:
        print(f"equivalents no longer generated (remove them): {' '.join(sorted(stale))}")
    if args.no_equivalents:
        return
    wrong = wrong_equivalents(listed, results, equivalents)
    print_equivalents_verdict(listed, results, wrong)
    if wrong:
        sys.exit(f"{len(wrong)} mutant(s) listed in {EQUIVALENTS.relative_to(ROOT)} are killed "
                 "by a test: remove each entry")


def cmd_report(args):
    """The figures and the results file again from the journal, with today's equivalents."""
    judged = read_journal(Path(args.journal))
    mutants = [m for m in mutants_of(args.files or DEFAULT_FILES, ROOT) if m.ident in judged]
    equivalents = load_equivalents()
    originals = {m.file: (ROOT / m.file).read_text() for m in mutants}
    rows = figures(mutants, judged, equivalents)
    print_figures(rows)
    write_results(Path(args.results), mutants, judged, equivalents, originals, rows, 0)
    print(f"{len(mutants)} judged mutants; every result and survivor's diff: {args.results}")
    listed = [m for m in mutants if m.ident in equivalents]
    wrong = wrong_equivalents(listed, judged, equivalents)
    print_equivalents_verdict(listed, judged, wrong)


def cmd_sample(args):
    mutants = mutants_of(DEFAULT_FILES, ROOT)
    chosen = select_sample(mutants, load_equivalents())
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


def add_campaign_options(p, sample):
    # The sample runs in make test, on CI's two cores: one worker tree of its own.
    p.add_argument("--workers", type=int, default=1 if sample else 4)
    p.add_argument("--jobs", type=int, default=2 if sample else 3,
                   help="build and ctest jobs per worker")
    p.add_argument("--cap", type=int, default=60, help="wall seconds for one suite run")
    p.add_argument("--tree-base", default=str(
        ROOT / "build" / ("mutate-sample" if sample else "mutate")))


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
    p = sub.add_parser("run")
    p.add_argument("files", nargs="*")
    p.add_argument("--operator", action="append", choices=OPERATORS)
    p.add_argument("--ids", help="comma-separated mutant ids")
    p.add_argument("--results", default=str(ROOT / "build" / "mutate" / "results.txt"))
    p.add_argument("--resume", action="store_true",
                   help="keep the journal's killed, hung and unbuilt mutants (a mutant's id "
                   "fixes its change); judge the rest, the survivors and the listed "
                   "equivalents again")
    p.add_argument("--no-equivalents", action="store_true",
                   help="for a quick look at a few mutants: leave the listed equivalents "
                   "unjudged (make mutate never does)")
    p.add_argument("--equivalents-only", action="store_true",
                   help="judge the listed equivalents alone")
    add_campaign_options(p, sample=False)
    p.set_defaults(func=cmd_run)
    p = sub.add_parser("sample")
    add_campaign_options(p, sample=True)
    p.set_defaults(func=cmd_sample)
    args = parser.parse_args()
    args.func(args)


if __name__ == "__main__":
    main()
