"""Time the certified search from Python on the catalogue's double integrator (5 actions, 4
disturbance corners per stage, x2 <= 2), beside bench/certified_bench's Certified/DoubleIntegrator.

    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/certified.py T [--decisions] [--certificate FILE]

Prints the search's time, its counts, the decisions kept (with --decisions, then the time of
check_pruned's replay of them) or the certificate written (with --certificate, then the time of
check_certificate), and the process's peak memory (importing qor and numpy alone takes about
32 MB). Not a test: run it on a quiet machine, one horizon per process so that the peak is its own.
"""

import argparse
import os
import resource
import time

import numpy as np

import qor


def double_integrator(T):
    """workloads::double_integrator_problem(T) of qor/testing/workloads.hpp."""
    system = qor.System.create({"A": [[1, 1], [0, 1]], "B": [[0.5], [1]], "E": np.eye(2)}, state_times=range(T + 1))
    corners = [[-0.1, -0.1], [0.1, -0.1], [-0.1, 0.1], [0.1, 0.1]]
    problem = qor.MinimaxProblem(
        problem_id="double-integrator", request_id="bench-di", system=system, initial=qor.Set.singleton("di-x0", [-5, -2]),
        actions=[[-1.0], [-0.5], [0.0], [0.5], [1.0]],
        disturbances=[qor.Set.v_polyhedron(f"di-w{k}", corners) for k in range(T)],
        safe=[qor.Set.h_polyhedron(f"di-safe{k}", [[0, 1]], [2.0]) for k in range(T + 1)],
        objective=qor.Objective.quadratic([[2, 0], [0, 2]]))
    return problem, dict(max_plans=5**T, max_points_per_stage=max(4, 4**T), near_optimal_tolerance=1e-8)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("T", type=int)
    parser.add_argument("--decisions", action="store_true", help="keep the decision stream and replay it")
    parser.add_argument("--certificate", help="write the certificate there and check it")
    args = parser.parse_args()
    problem, limits = double_integrator(args.T)
    start = time.perf_counter()
    result = qor.search_pruned_minimax(problem, **limits, decisions=args.decisions, certificate=args.certificate)
    print(f"T = {args.T}: {time.perf_counter() - start:.2f} s, {result!r}, {result.report.nodes} nodes")
    if args.decisions:
        start = time.perf_counter()
        check = qor.check_pruned(problem, result)
        print(f"{len(result.decisions)} decisions ({result.decisions.nbytes / 1e6:.1f} MB), replayed in "
              f"{time.perf_counter() - start:.2f} s: {check!r}")
    if args.certificate:
        start = time.perf_counter()
        check = qor.check_certificate(problem, args.certificate, **limits)
        print(f"certificate of {os.path.getsize(args.certificate) / 1e6:.1f} MB, checked in "
              f"{time.perf_counter() - start:.2f} s: {check!r}")
    print(f"peak memory {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.1f} MB")


if __name__ == "__main__":
    main()
