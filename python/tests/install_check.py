"""The package installed by cmake --install and by pip, each into a temporary place, imported
from there without PYTHONPATH. Nothing is written to the system's site directories.

    install_check.py BUILD_DIR SOURCE_DIR CMAKE
"""

import os
import pathlib
import subprocess
import sys
import tempfile

BUILD, SOURCE, CMAKE = map(pathlib.Path, sys.argv[1:4])

# A small solve and the stubs beside the module, for each installed copy.
PROBE = """
import pathlib, sys, qor
where = pathlib.Path(qor.__file__).parent
assert str(where).startswith(sys.argv[1]), where
assert {"__init__.pyi", "_core.pyi", "plot.pyi", "py.typed"} <= {p.name for p in where.iterdir()}
problem = qor.minimax_problem(qor.time_invariant_system([[1]], [[1]], 2), qor.point("x0", [0]), [[-1], [1]],
                              qor.interval_corners("w", -0.1, 0.1), qor.interval("s", -5, 5),
                              qor.quadratic_objective([[2]]))
print(qor.solve_finite_minimax(problem).status)
"""


def clean_environment():
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    return env


def cache_value(name):
    for line in (BUILD / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    raise SystemExit(f"{name} is not in {BUILD / 'CMakeCache.txt'}")


def run(command, **kw):
    print("+", " ".join(map(str, command)), flush=True)
    kw.setdefault("cwd", tmp_dir)  # not the build tree, whose qor/ would be found first
    return subprocess.run(list(map(str, command)), check=True, env=kw.pop("env", clean_environment()), **kw)


def check_cmake_install(tmp):
    # Staged under DESTDIR at the configured prefix: the directory is one this interpreter already
    # searches there, so a real install needs no PYTHONPATH.
    prefix = cache_value("CMAKE_INSTALL_PREFIX")
    site = os.path.join(prefix, cache_value("QOR_PYTHON_INSTALL_DIR"))
    env = clean_environment()
    env["DESTDIR"] = str(tmp / "stage")
    run([CMAKE, "--install", BUILD, "--component", "python"], env=env)
    searched = subprocess.run([sys.executable, "-I", "-c", "import sys; print('\\n'.join(sys.path))"], check=True,
                              capture_output=True, text=True).stdout.splitlines()
    if prefix in ("/usr", "/usr/local"):
        assert site in searched, f"{site} is not on {sys.executable}'s path: {searched}"
    staged = str(tmp / "stage") + site
    # The interpreter's own path with the staged copy first: -I ignores PYTHON* variables.
    run([sys.executable, "-I", "-c", f"import sys; sys.path.insert(0, {staged!r}); sys.argv[1:] = [{staged!r}]\n" + PROBE])


def check_pip(tmp):
    venv = tmp / "venv"
    # The venv sees the system's numpy, pip, setuptools and wheel but installs only into itself.
    run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", venv])
    python = venv / "bin" / "python"
    env = clean_environment()
    env["QOR_CMAKE_BUILD_DIR"] = str(BUILD)
    env["PIP_NO_INDEX"] = "1"
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps", "--no-cache-dir",
         "--quiet", SOURCE], env=env)
    run([python, "-c", PROBE, venv])


with tempfile.TemporaryDirectory() as directory:
    tmp = tmp_dir = pathlib.Path(directory)
    check_cmake_install(tmp)
    check_pip(tmp)
print("installed copies import and solve")
