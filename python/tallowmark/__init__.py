"""The Tallowmark signing control from Python, over libtallowmark.so.1.

    import tallowmark
    control = tallowmark.Control()
    status, out = control.call("Base64Encode", "abc")
    status, out = control.Base64Encode("abc")        # the same call

A call returns ``(status, out)``: the method's status and its out-parameter
(a str, an int, or None for a null string; None when the method has none).
A call the control rejects (unknown method, wrong count or type of
arguments) raises ``CallRejected``.

Boxes and dialogs are answered by ``ui``, a callable given to ``Control`` or
to ``set_ui``: it receives the request as a dict (the transcript line without
its "answer") and returns the answer as a dict such as ``{"box": "yes"}`` or
``{"dialog": 0}``, a str holding such a JSON object, or None for the default.
An exception inside it takes the default. Without ``ui`` the environment's
TALLOWMARK_UI applies, else the defaults.

The library is the file TALLOWMARK_LIBRARY names, else libtallowmark.so.1
from the system's library path. A control is used by one thread at a time.
"""

import ctypes
import json
import os
import threading

__all__ = ["Control", "CallRejected", "TallowmarkError", "library", "methods"]


class TallowmarkError(Exception):
    """A failure of the library itself (it could not be loaded, memory ran out)."""


class CallRejected(TallowmarkError):
    """The control rejected a call; nothing was called. ``args[0]`` is its reason."""


_ASK = ctypes.CFUNCTYPE(ctypes.c_size_t, ctypes.c_void_p, ctypes.c_char_p,
                        ctypes.POINTER(ctypes.c_char), ctypes.c_size_t)

_library = None
_library_lock = threading.Lock()


def library():
    """The loaded C library (ctypes.CDLL), loaded on first use."""
    global _library
    with _library_lock:
        if _library is None:
            name = os.environ.get("TALLOWMARK_LIBRARY") or "libtallowmark.so.1"
            try:
                lib = ctypes.CDLL(name)
            except OSError as error:
                raise TallowmarkError(f"cannot load {name}: {error}") from error
            lib.tm_abi_version.restype = ctypes.c_int
            lib.tm_abi_version.argtypes = []
            lib.tm_control_create.restype = ctypes.c_void_p
            lib.tm_control_create.argtypes = []
            lib.tm_control_destroy.restype = None
            lib.tm_control_destroy.argtypes = [ctypes.c_void_p]
            # The reply is a pointer, not c_char_p, so that it can be freed.
            lib.tm_call.restype = ctypes.c_void_p
            lib.tm_call.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
            lib.tm_free.restype = None
            lib.tm_free.argtypes = [ctypes.c_void_p]
            lib.tm_control_set_ui.restype = None
            lib.tm_control_set_ui.argtypes = [ctypes.c_void_p, _ASK, ctypes.c_void_p]
            # Newer than the first libraries of version 1: looked up, not required.
            if hasattr(lib, "tm_methods"):
                lib.tm_methods.restype = ctypes.c_void_p
                lib.tm_methods.argtypes = []
            if lib.tm_abi_version() != 1:
                raise TallowmarkError(f"{name} has interface version {lib.tm_abi_version()}, not 1")
            _library = lib
        return _library


_methods = None


def methods():
    """The control's methods as the library describes them (tm_methods): a
    list of dicts in slot order with "slot", "name", "arguments", "out",
    "shows", "page" and "failure". Empty for a library without tm_methods."""
    global _methods
    lib = library()
    with _library_lock:
        if _methods is None:
            if not hasattr(lib, "tm_methods"):
                _methods = []
            else:
                text = lib.tm_methods()
                if not text:
                    raise MemoryError("tm_methods")
                try:
                    _methods = json.loads(ctypes.string_at(text).decode("utf-8"))
                finally:
                    lib.tm_free(text)
        return list(_methods)


class Control:
    """One control with its own state. Methods are attributes:
    ``control.SignData("text", "CN=Alice")``."""

    def __init__(self, ui=None):
        self._lib = library()
        self._handle = self._lib.tm_control_create()
        if not self._handle:
            raise MemoryError("tm_control_create")
        self._ask = None  # the ctypes function, kept alive while the control may call it
        if ui is not None:
            self.set_ui(ui)

    def close(self):
        """Ends the control; later calls raise ValueError."""
        if self._handle:
            self._lib.tm_control_destroy(self._handle)
            self._handle = None
            self._ask = None

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def set_ui(self, ui):
        """Boxes and dialogs go to ``ui`` from now on; None goes back to the
        environment's choice."""
        if not self._handle:
            raise ValueError("the control is closed")
        if ui is None:
            self._lib.tm_control_set_ui(self._handle, _ASK(), None)
            self._ask = None
            return
        ask = _ASK(_answerer(ui))
        self._lib.tm_control_set_ui(self._handle, ask, None)
        self._ask = ask

    def call_line(self, line):
        """One script line (a JSON array as text) in, the reply line out."""
        if not self._handle:
            raise ValueError("the control is closed")
        reply = self._lib.tm_call(self._handle, line.encode("utf-8"))
        if not reply:
            raise MemoryError("tm_call")
        try:
            return ctypes.string_at(reply).decode("utf-8")
        finally:
            self._lib.tm_free(reply)

    def call(self, method, *args):
        """Calls ``method`` with its in-arguments (str, None or int) and
        returns ``(status, out)``."""
        for arg in args:
            if isinstance(arg, bool) or (arg is not None and not isinstance(arg, (str, int))):
                raise TypeError(f"{method}: arguments are str, int or None, not {type(arg).__name__}")
        reply = json.loads(self.call_line(json.dumps([method, *args], ensure_ascii=False)))
        if "error" in reply:
            raise CallRejected(reply["error"])
        return reply["status"], reply.get("out")

    def __dir__(self):
        # The method names join the attributes, for dir() and completion.
        return sorted(set(super().__dir__()) | {method["name"] for method in methods()})

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)

        def method(*args):
            return self.call(name, *args)

        method.__name__ = name
        return method


def _answerer(ui):
    """Wraps a Python callable as the library's tm_ui_ask function."""

    def ask(_user_data, request, answer, answer_size):
        try:
            given = ui(json.loads(request.decode("utf-8")))
            if given is None:
                return 0
            text = given if isinstance(given, str) else json.dumps(given, ensure_ascii=False)
            data = text.encode("utf-8")
            if not data or len(data) > answer_size:
                return 0
            ctypes.memmove(answer, data, len(data))
            return len(data)
        except Exception:  # the default answer; an exception must not cross into C
            return 0

    return ask
