#!/usr/bin/env python3
"""Each replayable trail of the protocol model also fails on the module with its fault planted.

For every planted fault of verify/faults.txt whose trail replays (verify/trails/NAME.seq), the
same fault is planted in the C++ as a small textual change (verify/mutants.txt) in a scratch
copy of the tree; there trail_replay_test is rebuilt and the trail's replay must fail. On the
unchanged copy every trail must pass. A fault searched with its operations interleaved has no
replay, nor has one of the host's half of the protocol (HOSTSIDE=1): they are listed as such.

    verify/replay_mutants.py [--jobs N]

Work tree: build/verify/mutants/ (a copy of the tracked files, built with the plain preset).
Exit status 0 when every trail passes on the code and fails with its fault planted.
"""

import argparse
import pathlib
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
WORK = ROOT / "build" / "verify" / "mutants"
TREE = WORK / "tree"
TEST = TREE / "build" / "plain" / "tests" / "model" / "trail_replay_test"


def faults():
    """(name, fault, interleaved, host side) for each line of verify/faults.txt."""
    found = []
    for line in (ROOT / "verify" / "faults.txt").read_text().splitlines():
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        bounds = words[3:]
        found.append((words[0], words[1], "INTERLEAVED=1" in bounds, "HOSTSIDE=1" in bounds))
    return found


def mutants():
    """The blocks of verify/mutants.txt, by trail name."""
    blocks, block = {}, None
    for number, line in enumerate((ROOT / "verify" / "mutants.txt").read_text().splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        key, _, value = line.partition(" ")
        if key == "trail":
            block = {"trail": value, "nth": "1", "to": "", "line": number}
            blocks[value] = block
        elif block is None or key not in ("file", "from", "nth", "to", "kind"):
            raise SystemExit(f"verify/mutants.txt:{number}: not understood: {line}")
        else:
            block[key] = value
    return blocks


def run(command, **kwargs):
    return subprocess.run(command, cwd=TREE, text=True, capture_output=True, **kwargs)


def copy_tree():
    if TREE.exists():
        # Keep the build directory, so a second run rebuilds only what changed.
        for entry in TREE.iterdir():
            if entry.name != "build":
                shutil.rmtree(entry) if entry.is_dir() else entry.unlink()
    TREE.mkdir(parents=True, exist_ok=True)
    # The files as they are in the working tree, new ones not yet committed included.
    files = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                           cwd=ROOT, capture_output=True, check=True).stdout.decode().split("\0")
    for name in filter(None, files):
        source = ROOT / name
        if source.is_file():
            target = TREE / name
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, target)


def build(jobs):
    if not (TREE / "build" / "plain" / "CMakeCache.txt").exists():
        configured = run(["cmake", "--preset", "plain"])
        if configured.returncode != 0:
            raise SystemExit("configure failed:\n" + configured.stdout + configured.stderr)
    return run(["cmake", "--build", "--preset", "plain", "-j", str(jobs), "--target",
                "trail_replay_test"])


def replay(trail):
    test = "PlantedFaults/TrailReplay.ModuleKeepsEveryProperty/" + trail.replace("-", "_")
    return run([str(TEST), "--gtest_filter=" + test, "--gtest_brief=1"], timeout=120)


def first_breach(output):
    lines = [line.strip() for line in output.splitlines()]
    for index, line in enumerate(lines):
        if line.endswith("the module broke the protocol:") and index + 1 < len(lines):
            return lines[index + 1]
    for line in lines:
        if "Failure" in line or "Expected" in line:
            return line
    return "(failed)"


def plant(mutant):
    path = TREE / mutant["file"]
    text = path.read_text()
    lines = text.split("\n")
    matches = [i for i, line in enumerate(lines) if line == mutant["from"]]
    nth = int(mutant["nth"])
    if len(matches) < nth:
        return None, f"line not found in {mutant['file']} (verify/mutants.txt:{mutant['line']})"
    lines[matches[nth - 1]] = mutant["to"]
    path.write_text("\n".join(lines))
    return text, None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()

    copy_tree()
    built = build(args.jobs)
    if built.returncode != 0:
        raise SystemExit("the unchanged tree does not build:\n" + built.stdout[-3000:])
    plain = run([str(TEST), "--gtest_brief=1"], timeout=300)
    failed = plain.returncode != 0
    print(f"replay_mutants: unchanged code: every trail "
          f"{'FAILS' if failed else 'passes'}" + ("\n" + plain.stdout if failed else ""))

    blocks = mutants()
    for name, fault, interleaved, host_side in faults():
        if interleaved:
            print(f"replay_mutants: {name}: {fault}: not replayed (operations interleaved)")
            continue
        if host_side:
            print(f"replay_mutants: {name}: {fault}: not replayed (the host's half, no module "
                  "mutant)")
            continue
        mutant = blocks.get(name)
        if mutant is None:
            print(f"replay_mutants: {name}: {fault}: NO C++ mutant in verify/mutants.txt")
            failed = True
            continue
        original, error = plant(mutant)
        if error:
            print(f"replay_mutants: {name}: {error}")
            failed = True
            continue
        try:
            built = build(args.jobs)
            if built.returncode != 0:
                print(f"replay_mutants: {name}: the mutant does not build:\n{built.stdout[-2000:]}")
                failed = True
                continue
            result = replay(name)
            where = f"{mutant['file']}: {mutant['kind']}"
            if "1 test from" not in result.stdout:
                print(f"replay_mutants: {name}: no replay test of that name ran")
                failed = True
            elif result.returncode == 0:
                print(f"replay_mutants: {name}: PASSES with {fault} planted ({where})")
                failed = True
            else:
                print(f"replay_mutants: {name}: fails with {fault} planted ({where}): "
                      f"{first_breach(result.stdout)}")
        finally:
            (TREE / mutant["file"]).write_text(original)
    # Leave the copy built as the code is.
    build(args.jobs)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
