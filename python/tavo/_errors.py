"""The exception raised for the library's error codes."""

import os
from typing import Optional

from . import _tavo


class Error(OSError):
    """A failure reported by the tavo library.

    ``code`` is the library's error code (for example 321, "Cannot open
    file"), ``message`` its text, ``path`` the file concerned (also in
    ``filename``, as for other ``OSError`` subclasses).  The ``errno``
    attribute stays None: the library's codes are not system error numbers.
    """

    def __init__(self, code: int, path: Optional[str] = None, message: Optional[str] = None):
        self.code = int(code)
        self.message = message if message is not None else _tavo.errmsg(self.code)
        self.path = None if path is None else os.fsdecode(path)
        super().__init__(self.message)
        self.filename = self.path

    def __str__(self) -> str:
        where = f": {self.path}" if self.path is not None else ""
        return f"{self.message} (tavo error {self.code}){where}"

    def __reduce__(self):
        return (type(self), (self.code, self.path, self.message))


def errmsg(code: int) -> str:
    """The library's text for an error code ("?" for an unknown code)."""
    return _tavo.errmsg(int(code))
