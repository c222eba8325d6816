import numpy as np
import pytest

import qor
import qor.plot
from conftest import B08_LIMITS, b08_problem, integrator_problem

# (name, problem, limits): the pruned search must give the exhaustive value and minimisers.
CASES = [
    ("integrator", integrator_problem(), {}),
    ("integrator near-optimal", integrator_problem(), dict(near_optimal_tolerance=1.0)),
    ("integrator infeasible", integrator_problem(terminal_bound=-10.0), {}),
    ("b08", b08_problem(), B08_LIMITS),
]


@pytest.mark.parametrize("problem, limits", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_pruned_search_agrees_with_the_exhaustive_search_and_is_confirmed(problem, limits):
    exhaustive = qor.solve_finite_minimax(problem, **limits)
    pruned = qor.search_pruned_minimax(problem, **limits)
    assert pruned.status == exhaustive.status
    report = pruned.pruning
    plans = len(exhaustive.plans if exhaustive.status == "optimal" else exhaustive.rejected_plans)
    assert len(report.decisions) == plans
    assert report.candidate_count + report.pruned_count + report.rejected_count == plans
    codes = report.decisions["decision"]
    for kind, count in (("candidate", report.candidate_count), ("pruned", report.pruned_count),
                        ("rejected", report.rejected_count)):
        assert np.count_nonzero(codes == report.decision_kinds.index(kind)) == count
    records = exhaustive.plans if exhaustive.status == "optimal" else exhaustive.rejected_plans
    for plan, record in report.candidates:
        assert codes[plan] == report.decision_kinds.index("candidate")
        assert repr(record) == repr(records[plan])
        if not record.rejected:
            assert record.value == records[plan].value
            np.testing.assert_array_equal(record.maximizer, records[plan].maximizer)
    if exhaustive.status == "optimal":
        assert pruned.value == exhaustive.value  # bit for bit
        assert pruned.minimizing_plan_indices == exhaustive.minimizing_plan_indices
    check = qor.check_pruned(problem, pruned)
    assert check and check.confirmed and check.failure == ""
    threaded = qor.search_pruned_minimax(problem, threads=2, **limits).pruning.decisions
    for field in report.decisions.dtype.names:
        assert threaded[field].tobytes() == report.decisions[field].tobytes()


def test_the_checker_refuses_a_result_for_another_problem():
    pruned = qor.search_pruned_minimax(integrator_problem())
    other = integrator_problem(terminal_bound=1.0, problem_id="other")
    check = qor.check_pruned(other, pruned)
    assert not check and not check.confirmed and check.failure


def test_the_result_keeps_the_limits_the_checker_replays_under():
    pruned = qor.search_pruned_minimax(integrator_problem(), max_plans=200, near_optimal_tolerance=0.5,
                                       absolute_tolerance=1e-9)
    assert pruned.limits == dict(max_plans=200, max_points_per_stage=1000000, near_optimal_tolerance=0.5,
                                 absolute_tolerance=1e-9, relative_tolerance=1e-8)
    assert qor.check_pruned(integrator_problem(), pruned).confirmed


def test_outcomes_without_plans_and_refusals_are_those_of_the_exhaustive_search():
    assert qor.search_pruned_minimax(integrator_problem(actions=np.empty((0, 1)))).status == "empty_catalogue"
    empty = qor.Set.v_polyhedron("none", np.empty((0, 2)))
    assert qor.search_pruned_minimax(integrator_problem(disturbance=empty)).status == "no_scenarios"
    for limits, field in ((dict(max_plans=124), "finite_minimax.capacity"), (dict(max_plans=-1), "python.max_plans"),
                          (dict(near_optimal_tolerance=-1.0), "finite_minimax.tolerance")):
        with pytest.raises(qor.Error) as raised:
            qor.search_pruned_minimax(integrator_problem(), **limits)
        assert raised.value.field == field
    with pytest.raises(TypeError, match="^result: expected"):
        qor.check_pruned(integrator_problem(), qor.solve_finite_minimax(integrator_problem()))


def test_progress_can_stop_the_search_or_raise_through_it():
    calls = []
    pruned = qor.search_pruned_minimax(b08_problem(), progress=lambda done, total: calls.append((done, total)),
                                       progress_interval=1e-9, **B08_LIMITS)
    assert pruned.status == "optimal" and calls and calls[-1][1] == 625
    with pytest.raises(qor.Stopped) as raised:
        qor.search_pruned_minimax(b08_problem(), progress=lambda done, total: False, progress_interval=1e-9,
                                  **B08_LIMITS)
    assert raised.value.reason == "cancelled"

    def fail(done, total):
        raise RuntimeError("from progress")

    with pytest.raises(RuntimeError, match="from progress"):
        qor.search_pruned_minimax(b08_problem(), progress=fail, progress_interval=1e-9, **B08_LIMITS)


def test_decided_by_stage_accounts_for_every_plan_and_the_plot_shows_it(tmp_path):
    problem = integrator_problem(stages=4)
    pruned = qor.search_pruned_minimax(problem)
    report = pruned.pruning
    counts = qor.plot.decided_by_stage(pruned, 5)
    assert {k: int(v.sum()) for k, v in counts.items()} == dict(
        pruned=report.pruned_count, rejected=report.rejected_count, candidate=report.candidate_count)
    assert counts["candidate"][:-1].sum() == 0
    codes, rejection = report.decisions["decision"], report.decisions["rejection"]
    by_stage = np.zeros(5, dtype=int)
    for plan in np.flatnonzero(codes == report.decision_kinds.index("rejected")):
        by_stage[report.rejections[rejection[plan]].stage] += 1
    np.testing.assert_array_equal(counts["rejected"], by_stage)
    # A pruned subtree after d actions holds 5^(4 - d) plans, all pruned.
    for d, count in enumerate(counts["pruned"]):
        assert count % 5 ** (4 - d) == 0

    figure = qor.plot.pruning(pruned, path=tmp_path / "pruning.png")
    axes = figure.axes[0]
    assert axes.get_yscale() == "log"
    heights = sorted(int(p.get_height()) for p in axes.patches)
    assert heights == sorted(int(c) for v in counts.values() for c in v if c)
    summary = next(t for t in axes.texts if t.get_gid() == "pruning summary").get_text()
    assert f"U* from {report.threshold.source}" in summary
    with pytest.raises(ValueError, match="result"):
        qor.plot.pruning(qor.solve_finite_minimax(problem))
