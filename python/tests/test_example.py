import os
import pathlib
import runpy
import subprocess
import sys
import types

from conftest import REPO, outcome_lines
from test_plot import assert_png, assert_svg

EXAMPLE = REPO / "examples" / "python" / "double_integrator.py"


def child_environment():
    """This process's environment, with the qor being tested importable from any directory."""
    import qor

    package_parent = str(pathlib.Path(qor.__file__).resolve().parents[1])
    return dict(os.environ, MPLBACKEND="Agg", PYTHONPATH=package_parent)


def load_example():
    return types.SimpleNamespace(**runpy.run_path(str(EXAMPLE), run_name="double_integrator_example"))


def test_readme_problem_in_python_equals_the_cpp_builders_bit_for_bit(reference_lines):
    example = load_example()
    import qor

    outcome = qor.solve_finite_minimax(example.build_problem(), **example.LIMITS)
    assert outcome_lines(outcome) == reference_lines("readme")


def test_the_example_runs_and_draws(tmp_path):
    run = subprocess.run([sys.executable, str(EXAMPLE), str(tmp_path)], check=True, capture_output=True, text=True,
                         env=child_environment())
    # The C++ example of the same problem prints the same summary.
    assert run.stdout == (REPO / "examples" / "minimal" / "expected_output.txt").read_text(encoding="utf-8")
    assert_png(tmp_path / "double_integrator_plan.png")
    assert_png(tmp_path / "double_integrator_states.png")
    assert_svg(tmp_path / "double_integrator_values.svg")


def test_the_readme_snippet_runs_as_shown(tmp_path):
    readme = (REPO / "README.md").read_text(encoding="utf-8")
    section = readme[readme.index("### Python\n"):]
    code = section.split("```python\n", 1)[1].split("```", 1)[0]
    shown = section.split("```python\n", 1)[1].split("```\n", 2)[2].split("```", 1)[0].lstrip("\n")
    run = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, check=True, capture_output=True, text=True,
                         env=child_environment())
    assert run.stdout == shown
    assert_png(tmp_path / "double_integrator_plan.png")
    assert_svg(tmp_path / "double_integrator_values.svg")


def test_the_long_horizon_example_certifies_what_the_exhaustive_search_cannot_finish(tmp_path):
    example = REPO / "examples" / "python" / "long_horizon.py"
    run = subprocess.run([sys.executable, str(example), str(tmp_path)], check=True, capture_output=True, text=True,
                         env=child_environment())
    lines = run.stdout.splitlines()
    # The guide shows this run's output as it is.
    guide = (REPO / "docs" / "python.md").read_text(encoding="utf-8")
    shown = guide[guide.index("examples/python/long_horizon.py"):].split("```\n", 2)[1]
    assert run.stdout == shown
    assert lines[0] == "exhaustive search of 531441 plans: stopped by its 0.5 s deadline (deadline_expired)"
    assert lines[1].startswith("pruned search: value ") and lines[-2] == "checker: confirmed"
    assert lines[-1].startswith("certificate: confirmed: value ")
    assert (tmp_path / "long_horizon.cert").stat().st_size > 0
    assert_png(tmp_path / "long_horizon_pruning.png")
    assert_png(tmp_path / "long_horizon_states.png")
