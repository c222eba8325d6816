"""Doxygen input filter: reads a qor header and writes it with its comments as documentation.

The headers document every name with plain // comments in the code's own style. This filter turns
them into what Doxygen reads, without changing the headers themselves:

- the header's opening comment block becomes the file's documentation (@file);
- a comment block directly above a declaration (no blank line between) documents it;
- a comment after a declaration on the same line (and its continuation lines, aligned under it)
  documents that member or enumerator;
- comments inside function bodies and initialisers, blocks followed by a blank line (section
  headings), blocks above a line with its own comment, and comments before preprocessor lines,
  namespaces or closing braces stay comments.

Line numbers are kept, so Doxygen's warnings point at the header's own lines.
"""

import re
import sys

COMMENT_LINE = re.compile(r"^(\s*)//(?!/)\s?(.*)$")
# A string or character literal, so that braces and slashes inside one are not counted.
LITERAL = re.compile(r'"(?:[^"\\]|\\.)*"|\'(?:[^\'\\]|\\.)*\'')
NOT_DOCUMENTED = re.compile(r"^\s*(#|namespace\b|using\s+namespace\b|}|public:|private:|protected:|$)")
DEFAULTED = re.compile(r"=\s*default\s*;\s*$")
OPENS_SCOPE = re.compile(r"^\s*(namespace\b|(template\s*<.*>\s*)?(struct|class|union|enum)\b)")


def escape(text):
    # Doxygen's command characters stand for themselves in this prose.
    return re.sub(r"([\\@<>&#%$])", r"\\\1", text)


def trailing_comment(code):
    """The column of a // comment after code on this line, or None."""
    masked = LITERAL.sub(lambda m: "x" * len(m.group(0)), code)
    at = masked.find("//")
    if at <= 0 or not masked[:at].strip():
        return None
    return at


OPERATOR = re.compile(r"operator\s*(<=>|<<=|>>=|<<|>>|<=|>=|<|>|->)")
NAME_BEFORE_PAREN = re.compile(r"(~?\w+|operator\s*\S+?)\s*\($")


def declared_name(text):
    """The name a function declaration declares (the word before its first parenthesis)."""
    text = OPERATOR.sub(lambda m: "operator" + "_" * len(m.group(1)), text)
    depth = 0
    for at, ch in enumerate(text):
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif ch == "(" and depth <= 0:
            match = NAME_BEFORE_PAREN.search(text[:at + 1])
            return match.group(1) if match else None
    return None


def declarations_below(lines, start):
    """How many declarations follow start without a blank or comment line, and the line on which
    the last of them ends; none unless they are overloads of one name, a constructor with its
    assignment, or defaulted members (so that one comment documents each of them only where it
    speaks of each)."""
    depth = 0
    count = 0
    last = start
    k = start
    names = set()
    text = ""
    while k < len(lines):
        line = lines[k]
        if depth == 0 and (not line.strip() or COMMENT_LINE.match(line) or NOT_DOCUMENTED.match(line)):
            break
        if depth == 0 and OPENS_SCOPE.match(line):
            return 0, start
        at = trailing_comment(line)
        code = LITERAL.sub('""', line if at is None else line[:at])
        for ch in code:
            if ch in "({[":
                depth += 1
            elif ch in ")}]":
                depth -= 1
        text += " " + code.strip()
        if depth == 0 and code.rstrip().endswith((";", "}")):
            count += 1
            last = k
            names.add("= default" if DEFAULTED.search(code) else declared_name(text.replace("template <class", "")))
            text = ""
        k += 1
    # A constructor and the assignment of the same kind (a copy or a move pair) count as one name.
    if len(names) == 2 and "operator=" in names:
        names.discard("operator=")
    if len(names) != 1 or None in names:
        return 0, start
    return count, last


def filter_header(lines):
    out = list(lines)
    # Scope stack: "ns" and "type" scopes hold declarations, "code" scopes (bodies) do not.
    scopes = []
    seen_code = False
    continuation_column = None
    group_ends = set()
    group_lines = set()
    i = 0
    while i < len(lines):
        line = lines[i]
        in_code = any(s == "code" for s in scopes)
        match = COMMENT_LINE.match(line)
        if match:
            column = len(match.group(1))
            if continuation_column is not None and column == continuation_column and not in_code:
                out[i] = match.group(1) + "///< " + escape(match.group(2))
                i += 1
                continue
            continuation_column = None
            # The whole block of comment lines.
            end = i
            while end < len(lines) and COMMENT_LINE.match(lines[end]):
                end += 1
            if not seen_code and not in_code:
                for k in range(i, end):
                    m = COMMENT_LINE.match(lines[k])
                    out[k] = m.group(1) + "/// " + escape(m.group(2))
                out[end - 1] += " @file"
                seen_code = True
            elif (not in_code and end < len(lines) and not NOT_DOCUMENTED.match(lines[end])
                  and trailing_comment(lines[end]) is None):
                for k in range(i, end):
                    m = COMMENT_LINE.match(lines[k])
                    out[k] = m.group(1) + "/// " + escape(m.group(2))
                # One comment above several declarations (overloads, a getter pair) documents each:
                # they become a member group that shares it.
                count, last = declarations_below(lines, end)
                if count > 1:
                    out[i] = match.group(1) + "/// @{ " + out[i].lstrip()[4:]
                    group_lines.update(range(end, last + 1))
                    group_ends.add(last)
            i = end
            continue
        if line.strip() and not line.lstrip().startswith("#"):
            seen_code = True
        continuation_column = None
        at = trailing_comment(line)
        code = line if at is None else line[:at]
        close = " /** @} */ " if i in group_ends else ""
        if at is not None and not in_code and not code.lstrip().startswith(("}", "#")):
            text = line[at + 2:].lstrip("/").strip()
            out[i] = code + close + "///< " + escape(text)
            continuation_column = at
        elif (at is None and not in_code and DEFAULTED.search(line) and i not in group_lines
              and not (i and COMMENT_LINE.match(lines[i - 1]))):
            # Defaulted comparisons and copies say what they do by being defaulted.
            what = "Equal when every member is equal" if "operator==" in line else "Copies and assigns"
            out[i] = line + close + " ///< " + what + " (defaulted)."
        elif close:
            out[i] = line + close
        # Track the scopes this line opens and closes.
        masked = LITERAL.sub('""', code)
        opener = "code"
        if OPENS_SCOPE.match(masked) or (OPENS_SCOPE.match(lines[i - 1] if i else "") and masked.strip() == "{"):
            opener = "ns" if "namespace" in masked or "namespace" in (lines[i - 1] if i else "") else "type"
        for ch in masked:
            if ch == "{":
                scopes.append(opener)
                opener = "code"
            elif ch == "}" and scopes:
                scopes.pop()
        i += 1
    return out


def main():
    with open(sys.argv[1], encoding="utf-8") as header:
        lines = header.read().split("\n")
    sys.stdout.write("\n".join(filter_header(lines)))


if __name__ == "__main__":
    main()
