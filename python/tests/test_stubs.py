import ast
import pathlib

import qor

STUBS = pathlib.Path(qor.__file__).parent


def documented(path):
    """(name, has a docstring) for every public class, function, method, property and annotated
    constant of a stub (a constant's docstring is the string right after it)."""
    found = []

    def walk(body, prefix):
        for node, after in zip(body, body[1:] + [None]):
            if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name) and not node.target.id.startswith("_"):
                documented = isinstance(after, ast.Expr) and isinstance(after.value, ast.Constant) and \
                    isinstance(after.value.value, str)
                found.append((prefix + node.target.id, documented))
            if isinstance(node, (ast.ClassDef, ast.FunctionDef)) and not node.name.startswith("_"):
                found.append((prefix + node.name, ast.get_docstring(node) is not None))
                if isinstance(node, ast.ClassDef):
                    walk(node.body, prefix + node.name + ".")

    walk(ast.parse(path.read_text()).body, "")
    return found


def test_every_public_name_of_the_stubs_is_documented():
    names = []
    for stub in ("_core.pyi", "plot.pyi"):
        entries = documented(STUBS / stub)
        assert entries
        assert [name for name, has_doc in entries if not has_doc] == [], stub
        names += [name for name, _ in entries]
    # Every public name of the package has a stub (stubtest checks the converse and the kinds).
    assert {n for n in qor.__all__ if n not in ("Error", "ReadError", "Stopped")} <= set(names)
