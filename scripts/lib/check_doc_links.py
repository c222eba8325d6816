"""Check the relative links of Markdown files: every target file exists, every #anchor names a
heading of its target as GitHub spells heading anchors, and every page of docs/ is linked from
docs/README.md and from README.md. Prints each broken link and exits 1 if there is one."""

import pathlib
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^```")


def prose(text):
    """The text outside fenced blocks, so that code is not read as links or headings."""
    keep, inside = [], False
    for line in text.split("\n"):
        if FENCE.match(line):
            inside = not inside
        elif not inside:
            keep.append(line)
    return keep


def anchors(path):
    names = set()
    for line in prose(path.read_text(encoding="utf-8")):
        match = re.match(r"^#{1,6}\s+(.*)$", line)
        if match:
            title = re.sub(r"[^\w\- ]", "", match.group(1).strip().lower())
            names.add(title.replace(" ", "-"))
    return names


def main(files):
    broken = []
    for name in files:
        source = pathlib.Path(name)
        for line in prose(source.read_text(encoding="utf-8")):
            for target in LINK.findall(line):
                if re.match(r"^[a-z]+:", target):
                    continue  # another site: not checked here
                path, _, anchor = target.partition("#")
                resolved = (source.parent / path) if path else source
                if not resolved.exists():
                    broken.append(f"{source}: {target}: no such file")
                elif anchor and resolved.suffix == ".md" and anchor not in anchors(resolved):
                    broken.append(f"{source}: {target}: no heading with that anchor")
    # Every page of the guide is reachable from its index.
    index = pathlib.Path("docs/README.md")
    if index.exists():
        linked = {(index.parent / target.partition("#")[0]).resolve()
                  for line in prose(index.read_text(encoding="utf-8")) for target in LINK.findall(line)}
        for page in sorted(index.parent.glob("*.md")):
            if page != index and page.resolve() not in linked:
                broken.append(f"{page}: not linked from {index}")
        # The README lists the same pages.
        readme = pathlib.Path("README.md")
        listed = {(readme.parent / target.partition("#")[0]).resolve()
                  for line in prose(readme.read_text(encoding="utf-8")) for target in LINK.findall(line)}
        for page in sorted(linked - listed):
            if page.parent == index.parent.resolve():
                broken.append(f"README.md: does not link {page.relative_to(pathlib.Path.cwd())} as docs/README.md does")
    for message in broken:
        print("docs:", message, file=sys.stderr)
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
