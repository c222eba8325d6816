"""The exceptions of the qor module."""


class Error(Exception):
    """A description or request refused by the library.

    kind is "invalid_input" or "unsupported"; field is the dotted code of the rejected part
    ("sets.v.shape", or "python.<argument>" for an argument refused before it reached the
    library); message is the library's sentence. diagnostics holds every (kind, field, message)
    the analysis returned, the first of them being the one above.
    """

    def __init__(self, kind, field, message, diagnostics=()):
        super().__init__(kind, field, message)
        self.kind = kind
        self.field = field
        self.message = message
        self.diagnostics = tuple(diagnostics) or ((kind, field, message),)

    def __str__(self):
        return f"{self.field}: {self.message} ({self.kind})"

    def __repr__(self):
        return f"qor.Error(kind={self.kind!r}, field={self.field!r}, message={self.message!r})"


class Stopped(Exception):
    """A computation that ended early without blaming its input.

    reason is "cancelled", "deadline_expired" or "numerical_failure"; message says where.
    """

    def __init__(self, reason, message):
        super().__init__(reason, message)
        self.reason = reason
        self.message = message

    def __str__(self):
        return f"{self.reason}: {self.message}"

    def __repr__(self):
        return f"qor.Stopped(reason={self.reason!r}, message={self.message!r})"


class ReadError(Error):
    """A problem file refused by the reader: the Error of its first fault, with the file (or
    text) name as source, the JSON Pointer of the member it came from, and its 1-based line and
    column (0 when the text could not be read at all)."""

    def __init__(self, kind, field, message, source, pointer, line, column, text):
        super().__init__(kind, field, message)
        self.source = source
        self.pointer = pointer
        self.line = line
        self.column = column
        self._text = text

    def __str__(self):
        return self._text

    def __repr__(self):
        return (f"qor.ReadError(kind={self.kind!r}, field={self.field!r}, message={self.message!r}, "
                f"source={self.source!r}, pointer={self.pointer!r}, line={self.line}, column={self.column})")
