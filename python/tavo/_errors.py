"""The exceptions raised for the library's error codes."""

import builtins
import errno
import os
from typing import Any, Optional, Tuple, Type

from . import _tavo

class Error(OSError):
    """A failure reported by the tavo library.

    ``code`` is the library's error code (for example 313, "Invalid
    extent"), ``message`` its text, ``path`` the file concerned (also in
    ``filename``, as for other ``OSError`` subclasses).  ``errno`` is None,
    except in the subclasses :class:`FileNotFoundError` and
    :class:`PermissionError`, where it is the system's number.
    """

    code: int
    message: str
    path: Optional[str]

    def __init__(self, code: int, path: Optional[str] = None,
                 message: Optional[str] = None) -> None:
        self.code = int(code)
        self.message = message if message is not None else _tavo.errmsg(self.code)
        self.path = None if path is None else os.fsdecode(path)
        super().__init__(self.message)
        self.filename = self.path

    def __str__(self) -> str:
        where = f": {self.path}" if self.path is not None else ""
        return f"{self.message} (tavo error {self.code}){where}"

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.code, self.path, self.message))


class FileNotFoundError(Error, builtins.FileNotFoundError):
    """The grid file does not exist (library code 321, "Cannot open file").
    Caught by ``except FileNotFoundError`` and ``except tavo.Error`` alike."""

    def __init__(self, code: int, path: Optional[str] = None,
                 message: Optional[str] = None) -> None:
        super().__init__(code, path, message)
        self.errno = errno.ENOENT
        self.strerror = os.strerror(errno.ENOENT)


class PermissionError(Error, builtins.PermissionError):
    """The grid file exists but may not be read (library code 321).
    Caught by ``except PermissionError`` and ``except tavo.Error`` alike."""

    def __init__(self, code: int, path: Optional[str] = None,
                 message: Optional[str] = None) -> None:
        super().__init__(code, path, message)
        self.errno = errno.EACCES
        self.strerror = os.strerror(errno.EACCES)


def load_error(code: int, path: bytes, hint: str = "") -> Error:
    """The exception for a failed load or write of path: for a file the
    library could not open, the subclass that tells why."""
    cls: Type[Error] = Error
    if code == _tavo.ERR_CANNOT_OPEN_FILE:  # the system's reason picks the class
        try:
            with open(path, "rb"):
                pass
        except builtins.FileNotFoundError:
            cls = FileNotFoundError
        except builtins.PermissionError:
            cls = PermissionError
        except OSError:
            pass
    return cls(code, os.fsdecode(path), _tavo.errmsg(code) + hint)


def errmsg(code: int) -> str:
    """The library's text for an error code ("?" for an unknown code)."""
    return _tavo.errmsg(int(code))
