import importlib.util
import os
import subprocess
import sys

from conftest import REPO, outcome_lines
from test_plot import assert_png, assert_svg

EXAMPLE = REPO / "examples" / "python" / "double_integrator.py"


def load_example():
    spec = importlib.util.spec_from_file_location("double_integrator_example", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_readme_problem_in_python_equals_the_cpp_builders_bit_for_bit(reference_lines):
    example = load_example()
    import qor

    outcome = qor.solve_finite_minimax(example.build_problem(), **example.LIMITS)
    assert outcome_lines(outcome) == reference_lines("readme")


def test_the_example_runs_and_draws(tmp_path):
    env = dict(os.environ, MPLBACKEND="Agg")
    run = subprocess.run([sys.executable, str(EXAMPLE), str(tmp_path)], check=True, capture_output=True, text=True,
                         env=env)
    lines = run.stdout.splitlines()
    assert lines[0].startswith("<qor.NumericalOptimal 'double-integrator': value 0.5525")
    assert lines[1].startswith("  plan (1, 2, 3): accelerations [-0.5, 0.0, 0.5]")
    assert lines[-1] == "  105 of 125 plans leave the safe set"
    assert_png(tmp_path / "double_integrator_plan.png")
    assert_svg(tmp_path / "double_integrator_values.svg")
