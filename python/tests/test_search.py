import pytest

import qor
from conftest import B08_LIMITS, REPO, b08_problem, integrator_problem, outcome_lines


def compact_lines(outcome):
    assert isinstance(outcome, qor.CompactOptimal)
    return outcome_lines(outcome)


@pytest.mark.parametrize("threads", [1, 2, 3, 8, 0])
def test_every_thread_count_gives_the_cpp_outcome_bit_for_bit(reference_lines, threads):
    b08 = qor.search_finite_minimax(b08_problem(), **B08_LIMITS, threads=threads)
    assert isinstance(b08, qor.NumericalOptimal) and outcome_lines(b08) == reference_lines("b08")
    integrator = qor.search_finite_minimax(integrator_problem(), threads=threads, compact=True)
    assert compact_lines(integrator) == reference_lines("integrator")


def test_compact_records_are_their_own_type():
    full = qor.search_finite_minimax(integrator_problem())
    compact = qor.search_finite_minimax(integrator_problem(), compact=True)
    assert compact.compact and not full.compact
    evaluated = [r for r in compact.plans if not r.rejected]
    assert evaluated and all(isinstance(r, qor.CompactEvaluatedPlan) for r in evaluated)
    assert not hasattr(evaluated[0], "terminal_set") and hasattr(full.minimizers[0], "terminal_set")


def test_sink_receives_every_record_in_plan_order_without_kept_records():
    seen = []
    outcome = qor.search_finite_minimax(integrator_problem(), threads=3, keep_records=False,
                                        sink=lambda plan, record: seen.append((plan, record)))
    full = qor.search_finite_minimax(integrator_problem())
    assert outcome.plans == () and outcome.minimizers == ()
    assert (outcome.value, outcome.minimizing_plan_indices) == (full.value, full.minimizing_plan_indices)
    assert [plan for plan, _ in seen] == list(range(125))
    assert [repr(r) for _, r in seen] == [repr(r) for r in full.plans]


def test_progress_is_monotone_and_ends_at_the_total():
    calls = []
    qor.search_finite_minimax(b08_problem(), **B08_LIMITS, threads=2, progress_interval=1e-4,
                              progress=lambda done, total: calls.append((done, total)))
    assert calls and calls[-1] == (625, 625)
    assert all(total == 625 for _, total in calls)
    assert all(a <= b for (a, _), (b, _) in zip(calls, calls[1:]))


def test_callbacks_can_stop_the_search():
    with pytest.raises(qor.Stopped) as raised:
        qor.search_finite_minimax(b08_problem(), **B08_LIMITS, progress_interval=1e-6, progress=lambda d, t: False)
    assert raised.value.reason == "cancelled"

    class Refused(Exception):
        pass

    def refuse(*_):
        raise Refused()

    for kwargs in (dict(progress=refuse, progress_interval=1e-6), dict(sink=refuse)):
        for threads in (1, 4):
            with pytest.raises(Refused):
                qor.search_finite_minimax(b08_problem(), **B08_LIMITS, threads=threads, **kwargs)
    assert qor.search_finite_minimax(integrator_problem(), threads=4).status == "optimal"


@pytest.mark.parametrize("kwargs, kind, field", [
    (dict(threads=2000), "invalid_input", "finite_minimax.threads"),
    (dict(progress_interval=0), "invalid_input", "finite_minimax.progress_interval"),
    (dict(progress_interval=float("nan")), "invalid_input", "python.progress_interval"),
    (dict(max_plans=10), "unsupported", "finite_minimax.capacity"),
])
def test_bad_options(kwargs, kind, field):
    with pytest.raises(qor.Error) as raised:
        qor.search_finite_minimax(integrator_problem(), **kwargs)
    assert (raised.value.kind, raised.value.field) == (kind, field)


@pytest.mark.parametrize("kwargs, argument", [
    (dict(compact=1), "compact"), (dict(progress="print"), "progress"), (dict(sink=3), "sink"),
    (dict(threads=-1.0), "threads"),
])
def test_option_types(kwargs, argument):
    with pytest.raises(TypeError, match=f"^{argument}: "):
        qor.search_finite_minimax(integrator_problem(), **kwargs)


def test_a_problem_file_passes_its_settings_on():
    file = qor.read_problem_file(REPO / "examples" / "problems" / "b08.json")
    outcome = qor.search_finite_minimax(file.problem, **file.limits, **file.search)
    assert outcome.value == qor.solve_finite_minimax(b08_problem(), **B08_LIMITS).value
