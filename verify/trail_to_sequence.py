#!/usr/bin/env python3
"""Turns a spin trail of verify/burst.pml into the operation sequence the replay test runs.

Input: what `spin -t` prints when it replays the trail (the model's "OP" and "HOST" lines and
spin's own report). Output, one operation a line, in the order the operations began:

    process F I [S]          frame F's buffer with identity I through Process (S 1: another
                             stream's buffer with that identity)
    result F PARTS           AddResult with the first part (1), the second (2) or both (3) of frame F's result
    fetch C                  camera thread C fetches the input of its next request
    giveback C               camera thread C gives back the input it holds
    output C O               camera thread C delivers output buffer O
    returnbuff O             the client returns output buffer O
    clear                    the client leaves (ClearCallbacks)
    delete                   the host's Delete
    create                   the host's Create after a successful Delete
    start                    the host's Start after a refused submission
    setcallbacks             another client registers after one left

followed, after " ;", by the host calls the model made during the operation, in order
("return", "submit accepted", "submit refused", "delete failed", "delete partial"): the replay
answers each submission and stream deletion as the camera of the trail did. A thread's calls belong to the operation that thread began last.

The replay runs one operation after the other. A trail in which a thread makes a host call
after another thread began an operation cannot be replayed that way, and is refused; the fault
searches run the model with whole operations (-DWHOLE_OPERATIONS) so that theirs can be.
"""

import argparse
import re
import sys

LINE = re.compile(r"^\s*(OP|HOST) (\d+) (.+?)\s*$")
CAMERA_OPS = {"fetch", "giveback", "output"}


def operations(lines):
    ops = []
    last_of_thread = {}
    last_thread = None
    violation = None
    for line in lines:
        if "assertion violated" in line and violation is None:
            violation = line.split("Error:", 1)[-1].strip()
        if line.startswith("spin: text of failed assertion:"):
            violation = line.split(":", 2)[-1].strip()
        match = LINE.match(line)
        if not match:
            continue
        kind, thread, text = match.groups()
        if kind == "OP":
            words = text.split()
            if words[0] in CAMERA_OPS:
                words.insert(1, thread)
            op = {"text": " ".join(words), "calls": []}
            ops.append(op)
            last_of_thread[thread] = op
            last_thread = thread
        elif thread != last_thread:
            raise SystemExit(f"thread {thread} calls the host inside another thread's operation "
                             f"({line.strip()}): operations interleave, no sequence to replay")
        else:
            last_of_thread[thread]["calls"].append(text)
    return ops, violation


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--name", required=True, help="the planted fault's name")
    parser.add_argument("--comment", default="", help="a line of description for the header")
    parser.add_argument("--burst", type=int, required=True, help="the model's BURST")
    args = parser.parse_args()

    ops, violation = operations(sys.stdin)
    if not ops:
        raise SystemExit("no OP lines: is this the output of spin -t on burst.pml?")
    print(f"# {args.name}: {args.comment}")
    print(f"# the model reports: {violation or 'invalid end state (a thread waits for ever)'}")
    print(f"burst {args.burst}")
    for op in ops:
        calls = ", ".join(op["calls"])
        print(op["text"] + (f" ; {calls}" if calls else ""))


if __name__ == "__main__":
    main()
