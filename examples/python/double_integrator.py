"""The README's double integrator, in Python: built, solved, printed and plotted.

A double integrator (position, speed) over three stages with five accelerations to choose from
at each stage: 125 plans. The search keeps the plans whose states stay in the safe box for every
initial corner and every disturbance corner, and among them returns those with the least worst
terminal cost x'x. The same problem as the C++ example examples/minimal.

    /usr/bin/python3 examples/python/double_integrator.py [OUTPUT_DIR]

(with the package installed, or PYTHONPATH=build/release/python) prints the outcome's summary and
writes to OUTPUT_DIR (default: here) double_integrator_plan.png (the best plan's reachable sets
over the safe set), double_integrator_states.png (position and speed against time: the reachable
envelope, the nominal path, the limits) and double_integrator_values.svg (every plan's worst
value, sorted, the rejected plans apart and the best plans listed by their accelerations).
"""

import pathlib
import sys

import qor

LIMITS = dict(max_plans=125, max_points_per_stage=256, near_optimal_tolerance=1e-9)


def build_problem():
    return qor.minimax_problem(
        qor.time_invariant_system(A=[[1, 1], [0, 1]], B=[[0.5], [1]], stages=3),  # x+ = A x + B u + w
        qor.box_corners("x0", [0.9, -0.1], [1.1, 0.1], max_corners=4),           # initial states
        [[-1], [-0.5], [0], [0.5], [1]],                                           # accelerations
        qor.box_corners("w", [-0.05, -0.05], [0.05, 0.05], max_corners=4),       # disturbance
        qor.box("safe", [-2, -1], [2, 1]),                                         # safe states
        qor.quadratic_objective([[2, 0], [0, 2]]))                                 # x'x


def main(output_dir="."):
    problem = build_problem()
    outcome = qor.solve_finite_minimax(problem, **LIMITS)
    print(qor.summary(problem, outcome), end="")

    output = pathlib.Path(output_dir)
    best = outcome.minimizers[0]
    qor.plot.reachable(problem, best.action_indices, labels=("position", "speed"),
                       path=output / "double_integrator_plan.png")
    qor.plot.states_over_time(problem, best.action_indices, labels=("position", "speed"),
                              path=output / "double_integrator_states.png")
    qor.plot.plan_values(outcome, order="sorted", problem=problem, path=output / "double_integrator_values.svg")
    return outcome


if __name__ == "__main__":
    main(*sys.argv[1:2])
