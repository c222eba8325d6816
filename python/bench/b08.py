"""Time the B08 search (625 plans, 256 scenarios each) from Python, beside the C++ benchmark.

    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/b08.py [--cxx build/release/bench/finite_minimax_bench]

Prints the minimum over repeated calls for the Python calls, without and with the freeing of the
result (the terminal sets of full records are about 5 MB), and the C++ FourStageSearch
benchmark's minimum when its program is given. Not a test: run it on a quiet machine.

A full-record search on the calling thread allocates its terminal sets in the main malloc arena,
which glibc trims when a result is freed, so the next call faults the pages in again (about 3 ms
here); MALLOC_TRIM_THRESHOLD_=1000000000 in the environment shows the search without that.
"""

import argparse
import json
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))

import qor  # noqa: E402
from conftest import B08_LIMITS, b08_problem  # noqa: E402


def best_of(call, repeats):
    """The least time of the call, and of the call with the freeing of its result."""
    best = dropped = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        result = call()
        returned = time.perf_counter()
        del result
        end = time.perf_counter()
        best = min(best, returned - start)
        dropped = min(dropped, end - start)
    return best * 1e3, dropped * 1e3


def cxx_minimum(program, repeats):
    import tempfile

    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([program, "--benchmark_filter=^FourStageSearch$", f"--benchmark_repetitions={repeats}",
                        f"--benchmark_out={out.name}", "--benchmark_out_format=json"], check=True, capture_output=True)
        runs = [b for b in json.load(open(out.name))["benchmarks"] if b.get("run_type") == "iteration"]
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    return min(b["real_time"] * scale[b["time_unit"]] for b in runs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cxx", help="the C++ benchmark program (bench/finite_minimax_bench)")
    parser.add_argument("--repeats", type=int, default=30)
    args = parser.parse_args()
    problem = b08_problem()
    calls = {
        "solve_finite_minimax": lambda: qor.solve_finite_minimax(problem, **B08_LIMITS),
        "search_finite_minimax, 1 thread": lambda: qor.search_finite_minimax(problem, **B08_LIMITS),
        "search, 1 thread, no records kept": lambda: qor.search_finite_minimax(problem, **B08_LIMITS,
                                                                                keep_records=False),
        "search, 1 thread, compact": lambda: qor.search_finite_minimax(problem, **B08_LIMITS, compact=True),
        "search, every hardware thread": lambda: qor.search_finite_minimax(problem, **B08_LIMITS, threads=0),
    }
    print(f"{'':40s} {'call':>8s}    {'+ free':>8s}")
    for name, call in calls.items():
        kept, dropped = best_of(call, args.repeats)
        print(f"{name:40s} {kept:8.2f} ms {dropped:8.2f} ms")
    if args.cxx:
        print(f"{'C++ FourStageSearch (bench)':40s} {cxx_minimum(args.cxx, args.repeats):8.2f} ms")


if __name__ == "__main__":
    main()
