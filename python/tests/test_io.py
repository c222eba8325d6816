import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import qor
from conftest import REPO, b08_problem, integrator_problem, outcome_lines

PROBLEMS = REPO / "examples" / "problems"


@pytest.mark.parametrize("name", ["double_integrator", "b08", "infeasible"])
def test_outcome_file_equals_the_command_line_solver_byte_for_byte(name):
    path = PROBLEMS / f"{name}.json"
    file = qor.read_problem_file(path)
    solver = os.environ.get("QOR_SOLVE_PROGRAM")
    assert solver, "QOR_SOLVE_PROGRAM names qor-solve (ctest sets it)"
    tolerances = dict(absolute_tolerance=file.search["absolute_tolerance"],
                      relative_tolerance=file.search["relative_tolerance"])
    outcome = qor.solve_finite_minimax(file.problem, **file.limits, **tolerances)
    expected = subprocess.run([solver, str(path), "--quiet", "--full"], check=True, capture_output=True, text=True).stdout
    assert qor.write_outcome(file, outcome) == expected
    compact = qor.search_finite_minimax(file.problem, **file.limits, **tolerances, compact=True, threads=2)
    expected = subprocess.run([solver, str(path), "--quiet", "--compact"], check=True, capture_output=True,
                              text=True).stdout
    assert qor.write_outcome(file, compact) == expected


def test_problem_round_trip_keeps_every_bit(tmp_path):
    built = b08_problem()
    text = qor.write_problem(built, max_plans=625, max_points_per_stage=256, near_optimal_tolerance=1e-8, threads=3,
                             compact=True, path=tmp_path / "b08.json")
    assert (tmp_path / "b08.json").read_text(encoding="utf-8") == text
    file = qor.read_problem_file(str(tmp_path / "b08.json"))
    assert file.limits == {"max_plans": 625, "max_points_per_stage": 256, "near_optimal_tolerance": 1e-8}
    assert file.search == {"threads": 3, "compact": True, "absolute_tolerance": 1e-8, "relative_tolerance": 1e-8}
    assert qor.write_problem(file) == text
    assert outcome_lines(qor.solve_finite_minimax(file.problem, **file.limits)) == \
        outcome_lines(qor.solve_finite_minimax(built, **file.limits))


def test_outcome_files_of_every_answer(tmp_path):
    cases = [
        (integrator_problem(), "optimal"),
        (integrator_problem(terminal_bound=-10.0), "infeasible"),
        (integrator_problem(disturbance=qor.Set.empty("w", 2)), "no_scenarios"),
    ]
    import json

    for problem, status in cases:
        outcome = qor.solve_finite_minimax(problem)
        path = tmp_path / f"{status}.json"
        text = qor.write_outcome(problem, outcome, path=path)
        document = json.loads(path.read_text(encoding="utf-8"))
        assert text == path.read_text(encoding="utf-8")
        assert document["schema"] == "qor.outcome/1" and document["status"] == status


# (name, text, field, pointer, line, column)
READ_ERRORS = [
    ("unknown member", '{"schema": "qor.problem/1", "x": 1}', "io.unknown_member", "/x", 1, 29),
    ("malformed", '{"schema": "qor.problem/1",\n  "problem_id": }', "io.syntax", "/problem_id", 2, 17),
    ("wrong schema", '{"schema": "qor.problem/2"}', "io.schema", "/schema", 1, 12),
]


@pytest.mark.parametrize("text, field, pointer, line, column", [c[1:] for c in READ_ERRORS], ids=[c[0] for c in READ_ERRORS])
def test_read_errors_carry_pointer_and_position(text, field, pointer, line, column):
    with pytest.raises(qor.ReadError) as raised:
        qor.read_problem(text, source="inline.json")
    e = raised.value
    assert isinstance(e, qor.Error) and (e.field, e.pointer, e.line, e.column) == (field, pointer, line, column)
    assert str(e).startswith(f"inline.json:{line}:{column}: {e.message}")


def test_file_arguments(tmp_path):
    with pytest.raises(qor.ReadError) as raised:
        qor.read_problem_file(tmp_path / "missing.json")
    assert (raised.value.field, raised.value.line) == ("io.file", 0)
    with pytest.raises(TypeError, match="^path: "):
        qor.read_problem_file(3)
    with pytest.raises(TypeError, match="^outcome: "):
        qor.write_outcome(integrator_problem(), "optimal")
    with pytest.raises(TypeError, match="^problem: "):
        qor.write_problem(None)
    file = qor.read_problem_file(pathlib.Path(PROBLEMS / "double_integrator.json"))
    assert repr(file) == "<qor.ProblemFile 'double-integrator': 5 actions over 3 stages, at most 1000 plans>"


def tolerances_of(file):
    return dict(absolute_tolerance=file.search["absolute_tolerance"], relative_tolerance=file.search["relative_tolerance"])


@pytest.mark.parametrize("records", ["compact", "full"])
@pytest.mark.parametrize("name", ["double_integrator", "b08", "infeasible"])
def test_pruned_outcome_and_certificate_equal_the_command_line_solver_byte_for_byte(name, records, tmp_path):
    path = PROBLEMS / f"{name}.json"
    file = qor.read_problem_file(path)
    solver = os.environ.get("QOR_SOLVE_PROGRAM")
    assert solver, "QOR_SOLVE_PROGRAM names qor-solve (ctest sets it)"
    streamed = tmp_path / "streamed.cert"
    result = qor.search_pruned_minimax(file.problem, **file.limits, **tolerances_of(file), terminal_sets=records == "full",
                                       decisions=True, certificate=streamed)
    certificate = tmp_path / "command.cert"
    expected = subprocess.run([solver, str(path), "--quiet", f"--{records}", "--method", "pruned", "--certificate",
                               str(certificate)], check=True, capture_output=True, text=True).stdout
    assert qor.write_outcome(file, result) == expected
    command = certificate.read_text(encoding="utf-8")
    assert streamed.read_text(encoding="utf-8") == command
    # The kept stream makes the same certificate after the search, as text or as a file.
    assert qor.write_certificate(file, result) == command
    assert qor.write_certificate(file.problem, result, path=tmp_path / "kept.cert") is None
    assert (tmp_path / "kept.cert").read_text(encoding="utf-8") == command
    assert [p.name for p in tmp_path.iterdir() if ".partial" in p.name] == []

    check = qor.check_certificate(file, certificate)
    assert check and check.failure == "" and check.confirmation.startswith("confirmed: ")
    confirmed = subprocess.run([str(pathlib.Path(solver).parents[1] / "check" / "qor-check"), str(path), str(streamed)],
                               check=True, capture_output=True, text=True).stdout
    assert confirmed == check.confirmation + "\n"
    bare = qor.check_certificate(file.problem, streamed, **file.limits, **tolerances_of(file))
    assert bare.confirmation == check.confirmation
    other_limits = dict(file.limits, max_plans=file.limits["max_plans"] + 1)
    refused = qor.check_certificate(file.problem, certificate, **other_limits, **tolerances_of(file))
    assert not refused and refused.line == 1


def test_certificates_for_another_problem_or_tampered_are_refused_as_qor_check_refuses_them(tmp_path):
    file = qor.read_problem_file(PROBLEMS / "double_integrator.json")
    path = tmp_path / "di.cert"
    qor.search_pruned_minimax(file.problem, **file.limits, **tolerances_of(file), certificate=path)
    other_path = tmp_path / "other.cert"
    qor.search_pruned_minimax(integrator_problem(), certificate=other_path)
    refused = qor.check_certificate(file, other_path)
    assert not refused and refused.line == 1 and refused.failure.startswith(f"{other_path}:1: ")

    lines = path.read_text(encoding="utf-8").splitlines(keepends=True)
    truncated = tmp_path / "truncated.cert"
    truncated.write_text("".join(lines[:-1]), encoding="utf-8")
    check = qor.check_certificate(file, truncated)
    assert not check.confirmed and check.message and check.confirmation == ""
    checker = pathlib.Path(os.environ["QOR_SOLVE_PROGRAM"]).parents[1] / "check" / "qor-check"
    command = subprocess.run([str(checker), str(PROBLEMS / "double_integrator.json"), str(truncated)],
                             capture_output=True, text=True)
    assert command.returncode == 1 and command.stderr == check.failure + "\n"


def test_a_certificate_is_left_only_by_a_search_that_answers(tmp_path):
    from test_interrupt import long_problem

    path = tmp_path / "stopped.cert"
    with pytest.raises(qor.Stopped):
        qor.search_pruned_minimax(long_problem(stages=14), max_plans=3**14, max_points_per_stage=2**14, deadline=0.05,
                                  certificate=path)
    with pytest.raises(qor.Error) as raised:
        qor.search_pruned_minimax(integrator_problem(), max_plans=124, certificate=path)
    assert raised.value.field == "finite_minimax.capacity"
    with pytest.raises(qor.Error) as raised:
        qor.search_pruned_minimax(integrator_problem(actions=np.empty((0, 1))), certificate=path)
    assert raised.value.field == "io.certificate"
    with pytest.raises(qor.Error) as raised:
        qor.search_pruned_minimax(integrator_problem(), certificate=tmp_path / "missing" / "x.cert")
    assert raised.value.field == "io.certificate" and "missing" in raised.value.message
    assert list(tmp_path.iterdir()) == []
    with pytest.raises(TypeError, match="^certificate: "):
        qor.search_pruned_minimax(integrator_problem(), certificate=3)

    # A certificate that can no longer be written (here: a file size limit, as a full disk) stops
    # the search: 3^14 rejected subtrees would take seconds and 700 MB of lines.
    script = f"""
import resource, signal, sys, time
sys.path.insert(0, {str(pathlib.Path(__file__).parent)!r})
import qor
from test_interrupt import long_problem
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, resource.RLIM_INFINITY))
start = time.monotonic()
try:
    qor.search_pruned_minimax(long_problem(stages=14), max_plans=3**14, max_points_per_stage=2**14,
                              certificate={str(path)!r})
except qor.Error as e:
    print(e.field, time.monotonic() - start < 1.5)
"""
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert run.stdout == "io.certificate True\n"
    assert list(tmp_path.iterdir()) == []

    result = qor.search_pruned_minimax(integrator_problem())
    with pytest.raises(qor.Error) as raised:
        qor.write_certificate(integrator_problem(), result)
    assert raised.value.field == "python.result" and "certificate=PATH" in raised.value.message
    with pytest.raises(TypeError, match="^result: "):
        qor.write_certificate(integrator_problem(), qor.solve_finite_minimax(integrator_problem()))


def test_certificate_paths_that_name_no_file_or_another_file_are_refused(tmp_path):
    file = qor.read_problem_file(PROBLEMS / "double_integrator.json")
    path = tmp_path / "di.cert"
    result = qor.search_pruned_minimax(file.problem, **file.limits, **tolerances_of(file), decisions=True)
    # A file that happens to bear the name of a temporary is left as it was.
    (tmp_path / "di.cert.partial").write_text("mine", encoding="utf-8")
    qor.write_certificate(file, result, path=path)
    assert (tmp_path / "di.cert.partial").read_text(encoding="utf-8") == "mine"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["di.cert", "di.cert.partial"]
    assert qor.check_certificate(file, path)

    for name, call in [
        ("check", lambda p: qor.check_certificate(file, p)),
        ("write", lambda p: qor.write_certificate(file, result, path=p)),
        ("search", lambda p: qor.search_pruned_minimax(file.problem, certificate=p)),
        ("read", qor.read_problem_file),
    ]:
        # The system would take the name up to the NUL: di.cert, another file.
        with pytest.raises(ValueError, match="embedded null byte"):
            call(str(path) + "\0.other")
    assert path.read_text(encoding="utf-8") == qor.write_certificate(file, result)

    for target, reason in [(tmp_path, "it is a directory"), (tmp_path / "none.cert", "No such file or directory")]:
        with pytest.raises(qor.Error) as raised:
            qor.check_certificate(file, target)
        assert raised.value.field == "io.certificate" and raised.value.message == f"Cannot open {target}: {reason}."

    # The temporary is renamed over the file a link leads to, and never over a FIFO or a device
    # (a FIFO stands in for /dev/null here), which it would replace.
    (tmp_path / "link.cert").symlink_to("di.cert")
    qor.write_certificate(file, result, path=tmp_path / "link.cert")
    assert (tmp_path / "link.cert").is_symlink() and qor.check_certificate(file, tmp_path / "link.cert")
    os.mkfifo(tmp_path / "fifo")
    for target, reason in [(tmp_path / "fifo", "a certificate is written to a regular file, which it replaces"),
                           (tmp_path, "it is a directory")]:
        with pytest.raises(qor.Error) as raised:
            qor.write_certificate(file, result, path=target)
        assert raised.value.field == "io.certificate" and raised.value.message == f"Cannot write {target}: {reason}."
    assert (tmp_path / "fifo").is_fifo()
    # Another problem's certificate would only be refused by its check.
    for path_given in [None, tmp_path / "b08.cert"]:
        with pytest.raises(qor.Error) as raised:
            qor.write_certificate(qor.read_problem_file(PROBLEMS / "b08.json"), result, path=path_given)
        assert raised.value.field == "python.problem"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["di.cert", "di.cert.partial", "fifo", "link.cert"]


@pytest.mark.parametrize("method", ["exhaustive full", "exhaustive compact", "pruned compact", "pruned full"])
def test_outcome_files_read_back_equal_what_was_written(method, tmp_path):
    file = qor.read_problem_file(PROBLEMS / "double_integrator.json")
    if method.startswith("pruned"):
        outcome = qor.search_pruned_minimax(file.problem, **file.limits, **tolerances_of(file),
                                            terminal_sets=method.endswith("full"))
    else:
        outcome = qor.search_finite_minimax(file.problem, **file.limits, **tolerances_of(file),
                                            compact=method.endswith("compact"))
    text = qor.write_outcome(file, outcome, path=tmp_path / "outcome.json")
    again = qor.read_outcome_file(tmp_path / "outcome.json")
    assert type(again) is type(outcome) and again.value == outcome.value
    assert again.minimizing_plan_indices == outcome.minimizing_plan_indices
    if method.startswith("pruned"):
        # The decisions live in the certificate; the candidates' records come back bit for bit.
        assert again.limits is None and again.decisions is None
        assert repr(again.report) == repr(outcome.report)
        assert np.array_equal(again.report.pruned_by_depth, outcome.report.pruned_by_depth)
        assert np.array_equal(again.report.rejected_by_depth, outcome.report.rejected_by_depth)
        assert repr(again.report.threshold) == repr(outcome.report.threshold)
        for back, written in zip(again.report.candidates, outcome.report.candidates, strict=True):
            assert (back.plan, repr(back.record), back.record.value) == (written.plan, repr(written.record),
                                                                        written.record.value)
            if method.endswith("full"):
                assert back.full.terminal_set.V.tobytes() == written.full.terminal_set.V.tobytes()
            else:
                assert back.full is None
        assert qor.write_outcome(file, again) == text
        with pytest.raises(qor.Error) as raised:
            qor.check_pruned(file.problem, again)
        assert raised.value.field == "python.result" and "check_certificate" in raised.value.message
    else:
        assert qor.write_outcome(file, again) == text  # every bit of every record survives
    with pytest.raises(qor.ReadError):
        qor.read_outcome(text[:-20], source="cut")
