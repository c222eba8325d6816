"""Check the examples of README.md and docs/ that need no build against the files they show: the
folders of the layout table exist, the consumer's list file is the example's, each command line
shown is the program's usage message (the commands' and the driver's), and every script a
command block runs exists. (The examples that need a build, the programs and their output, are
checked by the tests: scripts/test for the first program, cli/solve/test/program_test.cpp for the
problem file, python/tests for the Python tour.) Prints each mismatch and exits 1 if there is one."""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]

# (page, first word of the one-line block, file holding "usage: <that line>").
USAGE_LINES = [
    ("docs/commands.md", "qor-solve", "cli/support/support.hpp"),
    ("docs/mpi.md", "qor-solve-mpi", "cli/solve-mpi/main.cpp"),
    ("docs/certificate-format.md", "qor-check", "cli/check/main.cpp"),
]


def blocks(page):
    """The fenced blocks of a page: (info string, lines)."""
    found, current, info = [], None, ""
    for line in (ROOT / page).read_text(encoding="utf-8").split("\n"):
        if line.startswith("```"):
            if current is None:
                current, info = [], line[3:].strip()
            else:
                found.append((info, current))
                current = None
        elif current is not None:
            current.append(line)
    return found


def check_layout(problems):
    (_, table), *_ = blocks("docs/layout.md")
    parent = ""
    for line in table:
        if not line.strip() or line.startswith("   "):
            continue  # the continuation of a description
        path = line.split()[0]
        # An indented entry is inside the folder above it.
        path = parent + path if line.startswith(" ") else path
        if not line.startswith(" "):
            parent = path
        if not (ROOT / path).exists():
            problems.append(f"docs/layout.md: {path} does not exist")


def check_consumer(problems):
    shown = next(lines for info, lines in blocks("docs/building.md") if info == "cmake")
    actual = [line for line in (ROOT / "examples/minimal/CMakeLists.txt").read_text(encoding="utf-8").split("\n")
              if line.strip()]
    position = 0
    for line in shown:
        if line not in actual[position:]:
            problems.append(f"docs/building.md: {line!r} is not in examples/minimal/CMakeLists.txt in this order")
            return
        position = actual.index(line, position) + 1


def check_usage(problems):
    for page, program, source in USAGE_LINES:
        lines = [lines[0] for _, lines in blocks(page) if len(lines) == 1 and lines[0].startswith(program + " ")]
        if not lines:
            problems.append(f"{page}: no command line of {program}")
        for line in lines:
            if "usage: " + line not in (ROOT / source).read_text(encoding="utf-8"):
                problems.append(f"{page}: {line!r} is not the usage message in {source}")


# (page, program, file, name of the C++ string constant): a usage message of several lines, whose
# continuation lines the page shows without the indentation of "usage: ".
USAGE_BLOCKS = [
    ("docs/closed-loop.md", "qor-simulate", "cli/simulate/simulate_main.hpp", "simulate_usage"),
]


def string_constant(source, name):
    """The value of `name = "..." "..." ...;` in a C++ file (escapes \\n and \\" only)."""
    text = (ROOT / source).read_text(encoding="utf-8")
    match = re.search(name + r'\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);', text)
    if not match:
        return None
    pieces = re.findall(r'"((?:[^"\\]|\\.)*)"', match.group(1))
    return "".join(pieces).replace("\\n", "\n").replace('\\"', '"')


def check_usage_blocks(problems):
    for page, program, source, name in USAGE_BLOCKS:
        usage = string_constant(source, name)
        if usage is None:
            problems.append(f"{source}: no string constant {name}")
            continue
        lines = usage.split("\n")
        expected = [line[len("usage: "):] for line in lines]
        shown = [lines for _, lines in blocks(page) if lines and lines[0].startswith(program + " ")]
        if expected not in shown:
            problems.append(f"{page}: no command line block equal to {name} in {source}")


def check_driver_usage(problems):
    # The page shows one line per form; the program joins them with " | ".
    forms = [lines for _, lines in blocks("docs/driver.md") if lines and all(l.startswith("driver --") for l in lines)]
    if not forms:
        problems.append("docs/driver.md: no command lines of the driver")
    for lines in forms:
        usage = "usage: driver " + " | ".join(line[len("driver "):] for line in lines)
        if usage not in (ROOT / "driver/command_line.hpp").read_text(encoding="utf-8"):
            problems.append(f"docs/driver.md: {usage!r} is not the usage message in driver/command_line.hpp")


def check_scripts(problems):
    pages = ["README.md"] + sorted(str(p.relative_to(ROOT)) for p in (ROOT / "docs").glob("*.md"))
    for page in (page for page in pages if page != "docs/layout.md"):
        for info, lines in blocks(page):
            if info:
                continue
            for line in lines:
                for script in re.findall(r"(?:^|[\s;&|(])((?:scripts|bench/mpi)/[\w./-]+)", line):
                    if not (ROOT / script).is_file():
                        problems.append(f"{page}: {script} does not exist")


def main():
    problems = []
    for check in (check_layout, check_consumer, check_usage, check_usage_blocks, check_driver_usage, check_scripts):
        check(problems)
    for message in problems:
        print("docs:", message, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
