#!/usr/bin/env python3
"""Prints the median row of every benchmark in a Google Benchmark JSON file, counters only."""
import json
import sys

SKIP = {"name", "run_name", "run_type", "repetitions", "threads", "aggregate_name",
        "aggregate_unit", "time_unit", "family_index", "per_family_instance_index",
        "repetition_index", "iterations", "real_time", "cpu_time", "items_per_second"}


def main(path):
    with open(path) as f:
        data = json.load(f)
    rows = [b for b in data["benchmarks"]
            if b.get("aggregate_name", "median") == "median"]
    width = max(len(r["run_name"]) for r in rows)
    for row in rows:
        counters = " ".join(f"{k}={row[k]:.4g}" for k in sorted(row) if k not in SKIP
                            and isinstance(row[k], (int, float)))
        time = f"{row['real_time']:.4g} {row['time_unit']}"
        print(f"{row['run_name']:<{width}}  {time:>12}  {counters}")


if __name__ == "__main__":
    main(sys.argv[1])
