"""The certified (pruned) search on a horizon the exhaustive search cannot reach in the time given.

The double integrator of double_integrator.py over twelve stages, three accelerations to choose
from at each (531,441 plans) and a disturbance on the speed alone: every plan's terminal set has
16,384 points, so the exhaustive search would propagate about 10^10 of them (minutes). The certified
search walks the plan tree depth first and rejects or prunes whole subtrees from their bounds,
evaluates the few candidates left exactly, and returns the exhaustive search's value and
minimising plans; check_pruned then replays every decision, and check_certificate the certificate
written while it ran.

    /usr/bin/python3 examples/python/long_horizon.py [OUTPUT_DIR]

(with the package installed, or PYTHONPATH=build/release/python) prints what each search did and
writes long_horizon.cert (the certificate of the answer, checked again from the file),
long_horizon_pruning.png (how the plans were decided, depth by depth) and long_horizon_states.png
(the best plan's position and speed against time) to OUTPUT_DIR.
"""

import pathlib
import sys

import qor

STAGES = 12
ACTIONS = [[-0.5], [0.0], [0.5]]
LIMITS = dict(max_plans=len(ACTIONS) ** STAGES, max_points_per_stage=4 * 2**STAGES)


def build_problem():
    return qor.minimax_problem(
        qor.time_invariant_system(A=[[1, 1], [0, 1]], B=[[0.5], [1]], stages=STAGES, E=[[0], [1]]),
        qor.box_corners("x0", [0.9, -0.1], [1.1, 0.1], max_corners=4, labels=["position", "speed"]),
        ACTIONS,                                                             # accelerations
        qor.interval_corners("w", -0.02, 0.02),                              # speed disturbance
        qor.box("safe", [-3, -1], [3, 1], labels=["position", "speed"]),
        qor.quadratic_objective([[2, 0], [0, 2]]),                           # x'x
        problem_id="long-horizon")


def main(output_dir="."):
    problem = build_problem()
    plans = LIMITS["max_plans"]
    try:
        qor.search_finite_minimax(problem, **LIMITS, keep_records=False, deadline=0.5)
        print("exhaustive search: finished within 0.5 s")
    except qor.Stopped as stopped:
        print(f"exhaustive search of {plans} plans: stopped by its 0.5 s deadline ({stopped.reason})")

    # The certificate is written as the search runs, so that anyone can replay the answer later,
    # here or with qor-check; the decision stream is kept too (96 bytes per decided subtree,
    # 14,453 of them here) for check_pruned to replay at once.
    output = pathlib.Path(output_dir)
    result = qor.search_pruned_minimax(problem, **LIMITS, decisions=True, certificate=output / "long_horizon.cert")
    report = result.report
    print(f"pruned search: value {result.value!r}, {len(result.minimizing_plan_indices)} minimising plans")
    print(f"  {report.candidate_plans} candidates evaluated, {report.pruned_plans} pruned in {report.pruned_subtrees} "
          f"subtrees, {report.rejected_plans} rejected by evidence in {report.rejected_subtrees} subtrees; "
          f"U* from {report.threshold.source}")
    best = next(c.record for c in report.candidates if c.plan == result.minimizing_plan_indices[0])
    print(f"  best plan {result.minimizing_plan_indices[0]}: accelerations {qor.plot.plan_text(problem, best.action_indices)}")
    check = qor.check_pruned(problem, result)
    print("checker: " + ("confirmed" if check.confirmed else "refused: " + check.failure))

    replay = qor.check_certificate(problem, output / "long_horizon.cert", **LIMITS)
    print("certificate: " + (replay.confirmation if replay else "refused: " + replay.failure))

    qor.plot.pruning(result, path=output / "long_horizon_pruning.png")
    qor.plot.states_over_time(problem, best.action_indices, path=output / "long_horizon_states.png")
    return result


if __name__ == "__main__":
    main(*sys.argv[1:2])
