#!/usr/bin/env python3
"""Runs benchmark pairs and prints each pair's ratio as a range over runs.

Every binary runs with random interleaving of 5 repetitions, so a busy
machine shifts both sides of a pair alike; each side is the median of its
repetitions (CPU time, or the real time of a benchmark that sets its own
time), and the ratio is measured side / baseline within one run.

  tools/bench.py [--build DIR] [--runs N] [--filter TEXT]

The build folder (default build-bench/) must be a Release build; one is
configured there when it is missing.

Pairs come from bench/pairs.txt: "binary measured baseline [per]" per line,
where per (optional) divides the measured side's time to give a figure per
item, e.g. per object.
"""
import argparse
import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def read_pairs(path):
    pairs = []
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = line.split()
            per = int(fields[3]) if len(fields) > 3 else 0
            pairs.append((fields[0], fields[1], fields[2], per))
    return pairs


def run_binary(path, names):
    pattern = "^(" + "|".join(names) + ")$"
    out = subprocess.run(
        [path, "--benchmark_filter=" + pattern, "--benchmark_enable_random_interleaving=true",
         "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true",
         "--benchmark_format=json"],
        check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    medians = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
            # A benchmark that times itself (another process's work) reports it as real time.
            time = b["real_time"] if b["run_name"].endswith("/manual_time") else b["cpu_time"]
            medians[b["run_name"]] = time * scale
    return medians


def prepare(build, binaries):
    """Configures a Release build when there is none and builds the binaries."""
    cache = os.path.join(build, "CMakeCache.txt")
    if not os.path.exists(cache):
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DTN_BUILD_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    with open(cache) as f:
        if "CMAKE_BUILD_TYPE:STRING=Release" not in f.read():
            sys.exit("bench.py: %s is not a Release build" % build)
    subprocess.run(["cmake", "--build", build, "-j8", "--target"] + sorted(binaries), check=True,
                   stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--filter", default="")
    parser.add_argument("--pairs", default=os.path.join(ROOT, "bench", "pairs.txt"))
    args = parser.parse_args()

    pairs = [p for p in read_pairs(args.pairs) if args.filter in " ".join(map(str, p))]
    by_binary = {}
    for binary, measured, baseline, _ in pairs:
        by_binary.setdefault(binary, set()).update([measured, baseline])

    prepare(args.build, by_binary.keys())
    results = []  # per run: {(binary, name): ns}
    for _ in range(args.runs):
        run = {}
        for binary, names in by_binary.items():
            for name, ns in run_binary(os.path.join(args.build, "bench", binary), sorted(names)).items():
                run[(binary, name)] = ns
        results.append(run)

    for binary, measured, baseline, per in pairs:
        ratios = []
        figures = []
        for run in results:
            m, b = run.get((binary, measured)), run.get((binary, baseline))
            if m is None or b is None:
                continue
            ratios.append(m / b)
            if per:
                figures.append(m / per)
        if not ratios:
            print("%s: %s / %s: no result" % (binary, measured, baseline))
            continue
        line = "%s: %s / %s: %.2f-%.2fx" % (binary, measured, baseline, min(ratios), max(ratios))
        if figures:
            line += ", %.0f-%.0f ns per item" % (min(figures), max(figures))
        print(line)
    sys.stdout.flush()


if __name__ == "__main__":
    main()
