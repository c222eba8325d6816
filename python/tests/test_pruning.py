import numpy as np
import pytest

import qor
import qor.plot
from conftest import B08_LIMITS, b08_problem, integrator_problem


def mirrored_problem():
    """Actions and disturbances symmetric about zero, the start at the origin and an even
    objective: every plan's mirror has the same worst value bit for bit, and no plan is its own
    mirror, so the minimisers come in tied pairs."""
    stages = 4
    system = qor.System.create({"A": [[1, 1], [0, 1]], "B": [[0.5], [1]], "E": np.eye(2)}, state_times=range(stages + 1))
    corners = [[-0.1, -0.1], [-0.1, 0.1], [0.1, -0.1], [0.1, 0.1]]
    box = [[1, 0], [0, 1], [-1, 0], [0, -1]]
    return qor.MinimaxProblem(
        problem_id="mirror", request_id="mirror-1", system=system, initial=qor.Set.singleton("x0", [0, 0]),
        actions=[[-1.0], [-0.5], [0.5], [1.0]], disturbances=[qor.Set.v_polyhedron(f"w{k}", corners) for k in range(stages)],
        safe=[qor.Set.h_polyhedron(f"s{k}", box, [5, 2, 5, 2]) for k in range(stages + 1)],
        objective=qor.Objective.quadratic(np.diag([2.0, 1.0])))


def outside_at_start():
    """The initial set's second point is outside safe[0]: one decision rejects every plan."""
    problem = integrator_problem()
    return qor.MinimaxProblem(
        problem_id="start", request_id="start-1", system=problem.system,
        initial=qor.Set.v_polyhedron("x0", [[0, 0], [9, 0]]), actions=[[-1.0], [0.0], [1.0]],
        disturbances=problem.disturbances, safe=problem.safe, objective=problem.objective)


# (name, problem, limits): the certified search must give the exhaustive value and minimisers.
CASES = [
    ("integrator", integrator_problem(), {}),
    ("integrator near-optimal", integrator_problem(), dict(near_optimal_tolerance=1.0)),
    ("integrator infeasible", integrator_problem(terminal_bound=-10.0), {}),
    ("mirrored ties", mirrored_problem(), {}),
    ("rejected at the start", outside_at_start(), {}),
    ("b08", b08_problem(), B08_LIMITS),
]


def same_record(a, b):
    assert type(a) is type(b) and repr(a) == repr(b)
    if a.rejected:
        assert a.stage == b.stage
        assert a.violating_successor.tobytes() == b.violating_successor.tobytes()
    else:
        assert a.value == b.value and a.evaluated_vertices == b.evaluated_vertices  # bit for bit
        assert a.maximizer.tobytes() == b.maximizer.tobytes()


@pytest.mark.parametrize("problem, limits", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_the_certified_search_agrees_with_the_exhaustive_search_and_its_stream_is_confirmed(problem, limits):
    exhaustive = qor.search_finite_minimax(problem, compact=True, **limits)
    records = exhaustive.plans if exhaustive.status == "optimal" else exhaustive.rejected_plans
    result = qor.search_pruned_minimax(problem, decisions=True, **limits)
    assert result.status == exhaustive.status
    if exhaustive.status == "optimal":
        assert result.value == exhaustive.value  # bit for bit
        assert result.minimizing_plan_indices == exhaustive.minimizing_plan_indices
    report = result.report
    plans = len(records)
    assert report.candidate_plans + report.pruned_plans + report.rejected_plans == plans
    assert int(report.rejected_by_depth.sum()) == report.rejected_plans
    assert int(report.pruned_by_depth.sum()) == report.pruned_plans
    assert len(report.candidates) == report.candidate_plans
    for candidate in report.candidates:
        same_record(candidate.record, records[candidate.plan])
        assert candidate.full is None

    # The stream covers every plan once, in order, and its kinds add up to the report's counts.
    d = result.decisions
    assert not d.flags.writeable
    assert d["first_plan"][0] == 0 and np.array_equal(d["first_plan"][1:], np.cumsum(d["count"])[:-1])
    assert int(d["count"].sum()) == plans
    per_kind = {kind: d["count"][d["kind"] == code] for code, kind in enumerate(qor.subtree_kinds)}
    assert int(per_kind["candidate"].sum()) == report.candidate_plans
    assert int(per_kind["pruned"].sum()) == report.pruned_plans and len(per_kind["pruned"]) == report.pruned_subtrees
    assert int(per_kind["rejected"].sum()) == report.rejected_plans
    assert len(per_kind["rejected"]) == report.rejected_subtrees
    candidates = d[d["kind"] == qor.subtree_kinds.index("candidate")]
    assert list(candidates["first_plan"]) == [c.plan for c in report.candidates]
    check = qor.check_pruned(problem, result)
    assert check and check.confirmed and check.failure == ""

    # Without a kept stream the answer is the same and the report identical.
    bare = qor.search_pruned_minimax(problem, **limits)
    assert bare.decisions is None and repr(bare) == repr(result) and repr(bare.report) == repr(result.report)
    assert np.array_equal(bare.report.pruned_by_depth, report.pruned_by_depth)


def test_terminal_sets_keep_the_exhaustive_searchs_full_records():
    problem = integrator_problem()
    full = qor.search_finite_minimax(problem).plans
    result = qor.search_pruned_minimax(problem, terminal_sets=True, decisions=True)
    assert qor.check_pruned(problem, result).confirmed  # the replay compares the full records too
    assert result.report.candidates
    for candidate in result.report.candidates:
        expected = full[candidate.plan]
        assert repr(candidate.full) == repr(expected) and candidate.full.value == expected.value
        assert candidate.full.terminal_set.V.tobytes() == expected.terminal_set.V.tobytes()
        assert candidate.record.value == expected.value


def test_the_replay_refuses_a_stream_that_states_anything_false():
    problem = integrator_problem()
    result = qor.search_pruned_minimax(problem, decisions=True)
    stream = result.decisions
    pruned = int(np.flatnonzero(stream["kind"] == qor.subtree_kinds.index("pruned"))[0])
    rejected = int(np.flatnonzero(stream["kind"] == qor.subtree_kinds.index("rejected"))[0])
    candidate = int(np.flatnonzero(stream["kind"] == qor.subtree_kinds.index("candidate"))[0])

    def altered(row, field, value):
        copy = stream.copy()
        copy[field][row] = value
        return copy

    # (name, stream, the start of the replay's failure)
    cases = [
        ("a pruning bound", altered(pruned, "bound", np.nextafter(stream["bound"][pruned], np.inf)),
         f"Subtree at plan {stream['first_plan'][pruned]}: the lower bound"),
        ("a rejection's scenario", altered(rejected, "scenario", 0), f"Subtree at plan {stream['first_plan'][rejected]}: "),
        ("a candidate's value", altered(candidate, "bound", 0.0), f"Subtree at plan {stream['first_plan'][candidate]}: "),
        ("a kind", altered(pruned, "kind", 7), f"Subtree at plan {stream['first_plan'][pruned]}: its kind"),
        ("too many partners", altered(pruned, "partner_count", 4),
         f"Subtree at plan {stream['first_plan'][pruned]}: its bound names more scenarios"),
        ("the last decision left out", stream[:-1], "The decisions do not cover every plan."),
        ("one decision twice", np.concatenate([stream[:1], stream]), "Subtree at plan 0: it does not start"),
    ]
    for name, rows, failure in cases:
        check = qor.check_pruned(problem, result, decisions=rows)
        assert not check and check.failure.startswith(failure), name
    # The result's own stream is untouched by all this.
    assert qor.check_pruned(problem, result).confirmed
    other = integrator_problem(terminal_bound=1.0, problem_id="other")
    assert not qor.check_pruned(other, result)


def test_check_pruned_refuses_what_it_cannot_replay():
    problem = integrator_problem()
    with pytest.raises(qor.Error) as raised:
        qor.check_pruned(problem, qor.search_pruned_minimax(problem))
    assert raised.value.field == "python.result" and "decisions=True" in raised.value.message
    with pytest.raises(TypeError, match="^result: expected"):
        qor.check_pruned(problem, qor.solve_finite_minimax(problem))
    result = qor.search_pruned_minimax(problem, decisions=True)
    for wrong in (np.zeros(3, dtype=[("kind", "u1")]), list(result.decisions), result.decisions["bound"]):
        with pytest.raises(TypeError, match="^decisions: expected"):
            qor.check_pruned(problem, result, decisions=wrong)
    with pytest.raises(qor.Error) as raised:
        qor.check_pruned(problem, result, decisions=result.decisions.reshape(1, -1))
    assert raised.value.field == "python.decisions"


def test_the_result_keeps_the_limits_the_replay_runs_under():
    result = qor.search_pruned_minimax(integrator_problem(), max_plans=200, near_optimal_tolerance=0.5,
                                       absolute_tolerance=1e-9, decisions=True)
    assert result.limits == dict(max_plans=200, max_points_per_stage=1000000, near_optimal_tolerance=0.5,
                                 absolute_tolerance=1e-9, relative_tolerance=1e-8)
    assert qor.check_pruned(integrator_problem(), result).confirmed


def test_outcomes_without_plans_and_refusals_are_those_of_the_exhaustive_search():
    assert qor.search_pruned_minimax(integrator_problem(actions=np.empty((0, 1)))).status == "empty_catalogue"
    empty = qor.Set.v_polyhedron("none", np.empty((0, 2)))
    assert qor.search_pruned_minimax(integrator_problem(disturbance=empty)).status == "no_scenarios"
    for limits, field in ((dict(max_plans=124), "finite_minimax.capacity"), (dict(max_plans=-1), "python.max_plans"),
                          (dict(near_optimal_tolerance=-1.0), "finite_minimax.tolerance"),
                          (dict(progress_interval=0.0), "finite_minimax.progress_interval")):
        with pytest.raises(qor.Error) as raised:
            qor.search_pruned_minimax(integrator_problem(), **limits)
        assert raised.value.field == field
    for flag in ("terminal_sets", "decisions"):
        with pytest.raises(TypeError, match=f"^{flag}: expected a bool"):
            qor.search_pruned_minimax(integrator_problem(), **{flag: 1})


def test_progress_can_stop_the_search_or_raise_through_it():
    calls = []
    result = qor.search_pruned_minimax(b08_problem(), progress=lambda done, total: calls.append((done, total)),
                                       progress_interval=1e-9, **B08_LIMITS)
    assert result.status == "optimal" and calls and calls[-1] == (625, 625)
    assert all(a[0] <= b[0] for a, b in zip(calls, calls[1:]))
    with pytest.raises(qor.Stopped) as raised:
        qor.search_pruned_minimax(b08_problem(), progress=lambda done, total: False, progress_interval=1e-9,
                                  **B08_LIMITS)
    assert raised.value.reason == "cancelled"

    def fail(done, total):
        raise RuntimeError("from progress")

    with pytest.raises(RuntimeError, match="from progress"):
        qor.search_pruned_minimax(b08_problem(), progress=fail, progress_interval=1e-9, **B08_LIMITS)


def test_the_plot_shows_the_plans_decided_at_each_depth(tmp_path):
    problem = integrator_problem(stages=4)
    result = qor.search_pruned_minimax(problem)
    report = result.report
    figure = qor.plot.pruning(result, path=tmp_path / "pruning.png")
    axes = figure.axes[0]
    assert axes.get_yscale() == "log"
    heights = sorted(int(p.get_height()) for p in axes.patches)
    expected = [int(c) for c in report.pruned_by_depth if c] + [int(c) for c in report.rejected_by_depth if c]
    expected.append(report.candidate_plans)
    assert heights == sorted(expected)
    # A pruned subtree after d actions holds 5^(4 - d) plans, all pruned.
    for d, count in enumerate(report.pruned_by_depth):
        assert count % 5 ** (4 - d) == 0
    summary = next(t for t in axes.texts if t.get_gid() == "pruning summary").get_text()
    assert f"U* from {report.threshold.source}" in summary and f"{report.nodes} nodes" in summary
    assert (tmp_path / "pruning.png").stat().st_size > 0
    with pytest.raises(ValueError, match="result"):
        qor.plot.pruning(qor.solve_finite_minimax(problem))


def test_the_summary_says_how_the_plans_were_decided():
    problem = integrator_problem()
    result = qor.search_pruned_minimax(problem)
    r = result.report
    lines = qor.summary(problem, result).splitlines()
    assert lines[0] == f"optimal (pruned search): worst terminal value {result.value!r} over 125 plans"
    assert lines[2] == (f"decided: {r.candidate_plans} candidates evaluated, {r.pruned_plans} pruned in "
                        f"{r.pruned_subtrees} subtrees, {r.rejected_plans} rejected by evidence in "
                        f"{r.rejected_subtrees} subtrees")
    with pytest.raises(TypeError, match="^outcome: expected"):
        qor.summary(problem, qor.search_finite_minimax(problem, compact=True))
