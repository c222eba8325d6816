class Error(Exception):
    """A description or request refused by the library.

    kind is "invalid_input" or "unsupported"; field is the dotted code of the rejected part
    ("sets.v.shape", or "python.<argument>" for an argument refused before it reached the
    library); message is the library's sentence. diagnostics holds every (kind, field, message)
    the analysis returned, the first of them being the one above.
    """

    kind: str
    field: str
    message: str
    diagnostics: tuple[tuple[str, str, str], ...]
    def __init__(self, kind: str, field: str, message: str,
                 diagnostics: tuple[tuple[str, str, str], ...] = ...) -> None: ...

class Stopped(Exception):
    """A computation that ended early without blaming its input.

    reason is "cancelled", "deadline_expired" or "numerical_failure"; message says where.
    """

    reason: str
    message: str
    def __init__(self, reason: str, message: str) -> None: ...

class ReadError(Error):
    """A problem file refused by the reader: the Error of its first fault, with the file (or
    text) name as source, the JSON Pointer of the member it came from, and its 1-based line and
    column (0 when the text could not be read at all)."""

    source: str
    pointer: str
    line: int
    column: int
    def __init__(self, kind: str, field: str, message: str, source: str, pointer: str, line: int, column: int,
                 text: str) -> None: ...
