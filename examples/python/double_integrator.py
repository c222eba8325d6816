"""The README's double integrator, in Python: built, solved, printed and plotted.

A cart with position and velocity, pushed by one of five accelerations per stage for three
stages while a disturbance of up to 0.05 acts on both states; every reachable state must stay in
|position| <= 2, |velocity| <= 1, and the worst terminal value of x'x is minimised.

    PYTHONPATH=build/release/python /usr/bin/python3 examples/python/double_integrator.py [OUTPUT_DIR]

writes double_integrator_plan.png (the best plan's reachable sets) and
double_integrator_values.svg (every plan's worst value) to OUTPUT_DIR (default: here).
"""

import pathlib
import sys

import qor
import qor.plot

LIMITS = dict(max_plans=1000, max_points_per_stage=256, near_optimal_tolerance=1e-9)


def build_problem():
    labels = ["position", "velocity"]
    system = qor.time_invariant_system(A=[[1, 1], [0, 1]], B=[[0.5], [1]], stages=3)
    initial = qor.box_corners("x0", [0.9, -0.1], [1.1, 0.1], labels=labels)
    disturbance = qor.box_corners("w", [-0.05, -0.05], [0.05, 0.05])
    safe = qor.box("safe", [-2, -1], [2, 1], labels=labels)
    objective = qor.quadratic_objective([[2, 0], [0, 2]])
    actions = [[-1], [-0.5], [0], [0.5], [1]]
    return qor.minimax_problem(system, initial, actions, disturbance, safe, objective,
                               problem_id="double-integrator", request_id="double-integrator/readme")


def main(output_dir="."):
    problem = build_problem()
    outcome = qor.solve_finite_minimax(problem, **LIMITS)
    print(outcome)
    for plan in outcome.minimizers:
        controls = [float(problem.actions[i][0]) for i in plan.action_indices]
        print(f"  plan {plan.action_indices}: accelerations {controls}, worst value {plan.value!r}"
              f" at {plan.maximizer.tolist()}")
    rejected = [plan for plan in outcome.plans if plan.rejected]
    print(f"  {len(rejected)} of {len(outcome.plans)} plans leave the safe set")

    output = pathlib.Path(output_dir)
    best = outcome.minimizers[0]
    qor.plot.reachable(problem, best.action_indices, path=output / "double_integrator_plan.png")
    qor.plot.plan_values(outcome, path=output / "double_integrator_values.svg")
    return outcome


if __name__ == "__main__":
    main(*sys.argv[1:2])
