"""torv: drive a TORV simulation model from Python.

    import torv
    with torv.Session() as s:              # the generator-rectifier model
        s.set(RLOAD=50)
        s.prepare("T", "WRM", "VDC1")
        s.start()
        run = s.results()[-1]              # NumPy arrays keyed by the PREPARE names
        lin = s.linearize(controls=["VCOM"], observables=["VDC1"])

The plug-in runs inside this process, through the same C interface the torv host uses. Every
method is a command line of the TORV command language underneath; Session.command runs any.
"""

import atexit
import os
import re
import weakref

import numpy as np

from . import _torv

__all__ = ["Session", "CommandError", "Output", "Page", "Run", "Results", "LinearModel",
           "TransferZeros"]

_NOTE = ".......... Note above message"
_NAME = re.compile(r"^([A-Za-z_][A-Za-z0-9_]*)(?:\(([-+0-9, ]+)\))?$")
# A list item of PREPARE, PLOT and the like: a name or wildcard pattern with an optional
# subscript, a number, or a switch with an optional plain value. Nothing that could end the
# command or start another (";", "$", "!", "&", quotes) gets through.
_ITEM = re.compile(r"^(?:[A-Za-z_*?][A-Za-z0-9_*?]*(?:\([-+0-9, ]+\))?(?:=[-+.A-Za-z0-9_]+)?"
                   r"|[-+]?[0-9.]+(?:[EeDd][-+]?[0-9]+)?"
                   r"|/[A-Za-z]+(?:=[-+.A-Za-z0-9_]+)?)$")
# The longest command line the executive takes; it would drop the rest of a longer one.
LINE_LIMIT = 132


class CommandError(Exception):
    """A command line the executive refused: `messages` holds its message lines, `output` the
    whole text it wrote, `command` the line."""

    def __init__(self, command, output):
        self.command = command
        self.output = output
        self.messages = [line.strip() for line in output.splitlines()
                         if line.strip() and _NOTE not in line]
        text = "; ".join(self.messages) or "the command failed"
        super().__init__(f"{command}: {text}")


class UnknownNameError(CommandError, KeyError):
    """A name that is neither a model variable nor a system variable."""

    def __str__(self):
        return Exception.__str__(self)


class Page:
    """One plot page, as SVG; shown inline in Jupyter."""

    def __init__(self, svg):
        self.svg = svg

    def _repr_svg_(self):
        return self.svg

    def save(self, path):
        with open(path, "w", encoding="utf-8") as out:
            out.write(self.svg)

    def __repr__(self):
        return f"<torv.Page: SVG, {len(self.svg)} characters>"


class Output(str):
    """The text a command line wrote (a str), with the plot pages it drew in `pages`."""

    def __new__(cls, text, pages=()):
        self = super().__new__(cls, text)
        self.pages = [Page(svg) for svg in pages]
        return self

    def _repr_html_(self):
        if not self.pages:
            return None
        import html
        parts = [f"<pre>{html.escape(str(self))}</pre>"] if str(self).strip() else []
        parts += [page.svg for page in self.pages]
        return "\n".join(parts)


class Run:
    """The samples of one run: `run[name]` is a NumPy array over the samples, `data` the
    samples x entries matrix, `names` the PREPARE entries in column order."""

    def __init__(self, number, names, data):
        self.number = number
        self.names = list(names)
        self.data = data

    def __getitem__(self, name):
        try:
            return self.data[:, self.names.index(name)]
        except ValueError:
            raise KeyError(f"{name} is not in the PREPARE list of run {self.number} "
                           f"({' '.join(self.names)})") from None

    def __contains__(self, name):
        return name in self.names

    def __len__(self):
        return self.data.shape[0]

    def keys(self):
        return list(self.names)

    def items(self):
        return [(name, self.data[:, k]) for k, name in enumerate(self.names)]

    def to_pandas(self):
        try:
            import pandas
        except ImportError as error:
            raise ImportError("Run.to_pandas needs pandas (python3-pandas)") from error
        return pandas.DataFrame(self.data, columns=self.names)

    def __repr__(self):
        return (f"<torv.Run {self.number}: {len(self)} samples of "
                f"{', '.join(self.names[:6])}{', ...' if len(self.names) > 6 else ''}>")


class Results(list):
    """The recorded runs, in file order (a list of Run)."""

    def __init__(self, runs, file, warning=""):
        super().__init__(runs)
        self.file = file
        self.warning = warning

    def to_pandas(self):
        try:
            import pandas
        except ImportError as error:
            raise ImportError("Results.to_pandas needs pandas (python3-pandas)") from error
        frames = []
        for run in self:
            frame = run.to_pandas()
            frame.insert(0, "run", run.number)
            frames.append(frame)
        return pandas.concat(frames, ignore_index=True)


class LinearModel:
    """dx/dt = A x + B u, y = C x + D u about the model's present point."""

    def __init__(self, a, b, c, d, states, controls, observables):
        self.A, self.B, self.C, self.D = a, b, c, d
        self.states, self.controls, self.observables = states, controls, observables

    def __iter__(self):
        return iter((self.A, self.B, self.C, self.D))

    def __repr__(self):
        return (f"<torv.LinearModel: {len(self.states)} states, {len(self.controls)} controls, "
                f"{len(self.observables)} observables>")


class TransferZeros:
    """The zeros, poles and gain of the transfer function the ZEROS listing shows."""

    def __init__(self, zeros, poles, gain, output):
        self.zeros, self.poles, self.gain, self.output = zeros, poles, gain, output

    def __repr__(self):
        return f"<torv.TransferZeros: {len(self.zeros)} zeros, {len(self.poles)} poles>"


def _default_plugin():
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "genrect.so")


# Sessions still open when the interpreter ends are closed down, so that their files are
# complete.
_open_sessions = weakref.WeakSet()


@atexit.register
def _close_open_sessions():
    for session in list(_open_sessions):
        session.close()


def _install_root():
    """PREFIX of an installed package (PREFIX/lib/python3/dist-packages/torv), whose
    etc/torvhlp.hlb HELP reads."""
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.normpath(os.path.join(here, "..", "..", "..", ".."))


def _value_text(value):
    if isinstance(value, (bool, np.bool_)):
        return ".T." if value else ".F."
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    if isinstance(value, (float, np.floating)):
        text = repr(float(value))
        if text in ("inf", "-inf", "nan"):
            raise ValueError(f"{text} cannot be set")
        return text.upper()
    if isinstance(value, str):
        # "&" inside a string continues it on the next line, and no line break fits in one.
        if "&" in value or any(ord(c) < 32 or ord(c) == 127 for c in value):
            raise ValueError("a string value cannot hold '&' or control characters")
        return "'" + value.replace("'", "''") + "'"
    raise TypeError(f"cannot set a value of type {type(value).__name__}")


def _checked_name(name):
    if not isinstance(name, str) or not _NAME.match(name.strip()):
        raise UnknownNameError(str(name), f"{name!r} is not a variable name")
    return name.strip().upper()


def _checked_items(items):
    checked = []
    for item in items:
        text = str(item).strip()
        if not _ITEM.match(text):
            raise ValueError(f"{item!r} is not one list item (a name, pattern, number or "
                             f"switch); use Session.command for a whole command line")
        checked.append(text)
    return checked


def _pairs(text):
    values = []
    for item in text.split(";"):
        if item.strip():
            re_part, im_part = item.split()
            values.append(complex(float(re_part), float(im_part)))
    return np.array(values, dtype=complex)


class Session:
    """One TORV executive with its model, loaded into this process.

    plugin:    the model's plug-in (default: the generator-rectifier, genrect.so)
    directory: the working directory of the session's files (run data, logs, matrix files);
               default the current directory at each call, as the torv host uses it
    echo:      also write every output line to sys.stdout as it comes
    arguments: the simulation arguments (the start-up switches, as torv takes them)

    One session is open at a time in a process: the plug-in serves its callbacks to one
    executive. Close a session (close(), or a with block) before opening the next.
    """

    def __init__(self, plugin=None, *, fmu=None, directory=None, echo=False, arguments=""):
        if fmu is not None:
            raise NotImplementedError("FMUs are not supported yet")
        self.plugin = os.path.abspath(plugin if plugin is not None else _default_plugin())
        self.directory = os.path.abspath(directory) if directory is not None else ""
        self._native = None
        if self.directory and not os.path.isdir(self.directory):
            raise FileNotFoundError(f"the session directory {self.directory} does not exist")
        self.echo = echo
        self._native = _torv.NativeSession(self.plugin, self.directory, arguments,
                                           _install_root())
        _open_sessions.add(self)
        self.last_output = Output("")
        # The start-up sources (torv.cmd, a start-up command file) run before the first line.
        self._run("")

    # ---- lifetime ----

    def close(self):
        """Closes the executive down: its files are complete afterwards."""
        if self._native is not None:
            self._native.close()
            self._native = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:  # noqa: BLE001 - nothing to report to at collection time
            pass

    @property
    def closed(self):
        return self._native is None

    def __repr__(self):
        if self._native is None:
            return f"<torv.Session {os.path.basename(self.plugin)}: closed>"
        version = self._native.query(_torv.QUERY_VERSION)
        prepared = self._prepared_names()
        parts = [f"TORV {version}", os.path.basename(self.plugin)]
        try:
            parts.append(f"T={self['T']:g}")
        except CommandError:
            pass
        parts.append(f"PREPARE {' '.join(prepared)}" if prepared else "nothing prepared")
        return "<torv.Session " + ", ".join(parts) + ">"

    # ---- commands ----

    def _require(self):
        if self._native is None:
            raise RuntimeError("the torv session is closed")
        return self._native

    def _run(self, line):
        text, failed, pages, _finished = self._require().command(line, self.echo)
        self.last_output = Output(text, pages)
        return self.last_output, failed

    def command(self, line):
        """Runs one command line; returns its output text (an Output: a str with `pages`).
        Raises CommandError when the executive wrote an error message."""
        if not isinstance(line, str):
            raise TypeError("a command line is a str")
        if "\n" in line or "\r" in line or "\0" in line:
            raise ValueError("one command line at a time (no line breaks)")
        if len(line.encode("utf-8")) > LINE_LIMIT:
            raise ValueError(f"a command line is at most {LINE_LIMIT} characters, this one "
                             f"has {len(line.encode('utf-8'))}; the executive would drop the "
                             f"rest")
        output, failed = self._run(line)
        if failed:
            raise CommandError(line, output)
        return output

    def _commands(self, head, items):
        """`head item item ...` in lines of at most a command line's length."""
        line = head
        out = []
        for item in items:
            if line != head and len(line) + 1 + len(item) > 120:
                out.append(self.command(line))
                line = head
            line += " " + item
        if line != head or not items:
            out.append(self.command(line))
        return Output("".join(out), [p.svg for o in out for p in o.pages])

    def set(self, **values):
        """SET NAME=value for each keyword; arrays set element by element."""
        items = []
        for name, value in values.items():
            items += self._set_items(_checked_name(name), value)
        return self._commands("SET", items)

    def _set_items(self, name, value):
        if isinstance(value, (list, tuple, np.ndarray)):
            array = np.asarray(value)
            held = self._native_read(name)
            lower = held[1] if isinstance(held, tuple) else [1] * array.ndim
            items = []
            for index in np.ndindex(*array.shape):
                subscript = ",".join(str(i + lo) for i, lo in zip(index, lower))
                element = array[index].item()
                items.append(f"{name}({subscript})={_value_text(element)}")
            return items
        return [f"{name}={_value_text(value)}"]

    def _native_read(self, name):
        return self._require().read(name)

    def __getitem__(self, name):
        """A variable's value: a number, a bool, or a NumPy array for an array. Model
        variables are read straight from their storage, others through DISPLAY."""
        name = _checked_name(name)
        match = _NAME.match(name)
        base, subscript = match.group(1), match.group(2)
        held = self._native_read(base)
        if held is not None:
            if not isinstance(held, tuple):
                if subscript:
                    raise UnknownNameError(name, f"{base} is not an array")
                return held
            values, lower, kind = held
            if kind == "integer":
                values = values.astype(np.int64)
            elif kind == "logical":
                values = values.astype(bool)
            if not subscript:
                return values
            index = tuple(int(i) - lo for i, lo in zip(subscript.split(","), lower))
            if len(index) != values.ndim or any(i < 0 or i >= n
                                               for i, n in zip(index, values.shape)):
                raise UnknownNameError(name, f"{name}: subscript out of range")
            return values[index].item()
        return self._display_value(name)

    def _display_value(self, name):
        output, failed = self._run(f"DISPLAY {name}")
        if failed:
            raise UnknownNameError(f"DISPLAY {name}", output)
        match = re.search(r"(?:^|\s)" + re.escape(name) + r"\s*=?\s+(\S+)", output)
        if not match:
            raise UnknownNameError(f"DISPLAY {name}", output)
        text = match.group(1)
        if text.upper() in (".T.", "T", ".TRUE."):
            return True
        if text.upper() in (".F.", "F", ".FALSE."):
            return False
        try:
            return int(text)
        except ValueError:
            pass
        try:
            return float(text.replace("D", "E"))
        except ValueError:
            return text

    def __setitem__(self, name, value):
        self.set(**{_checked_name(name): value})

    def start(self, *switches):
        """START a run (switches such as "/NOLOG" as further arguments)."""
        return self.command(" ".join(["START"] + _checked_items(switches)))

    def continue_(self, *switches):
        """CONTINUE the last run."""
        return self.command(" ".join(["CONTINUE"] + _checked_items(switches)))

    def prepare(self, *names):
        """PREPARE the names (or "/ALL", "/CLEAR") for logging."""
        return self._commands("PREPARE", _checked_items(names))

    def plot(self, *items):
        """PLOT items; the pages it drew are in the result's `pages`."""
        return self._commands("PLOT", _checked_items(items))

    # ---- logged data ----

    def _prepared_names(self):
        text = self._require().query(_torv.QUERY_PREPARE_LIST)
        names = []
        for line in text.splitlines():
            fields = line.split()
            if fields and fields[0] == "entry":
                names.append(fields[1] if fields[2] == "-" else f"{fields[1]}({fields[2]})")
        return names

    def run_data_file(self):
        """The run-data file the last run was logged to (None before any)."""
        name = self._require().query(_torv.QUERY_RUN_DATA_FILE)
        if not name:
            return None
        return os.path.join(self.directory or os.getcwd(), name)

    def results(self):
        """The recorded runs of the run-data file, read from it and its names file."""
        path = self.run_data_file()
        if path is None:
            return Results([], None)
        try:
            names, runs, warning = _torv.read_run_data(path)
        except RuntimeError as error:
            raise OSError(str(error)) from None
        return Results([Run(number, names, data) for number, data in runs], path, warning)

    # ---- linear analysis ----

    def _analysis_list(self, which):
        text = self._require().query(_torv.QUERY_ANALYSIS_LIST, which)
        return [name for name in text.split(";") if name]

    def linearize(self, controls=None, observables=None):
        """A, B, C, D about the present point, with the state, control and observable names.
        With controls or observables given, the ANALYZE lists are made anew (ANALYZE CLEAR
        first: every state released); without, the lists as they stand are used."""
        if controls is not None or observables is not None:
            self.command("ANALYZE CLEAR")
            items = []
            if controls:
                items += ["CONTROL"] + [_checked_name(n) for n in controls]
            if observables:
                items += ["OBSERVE"] + [_checked_name(n) for n in observables]
            if items:
                self._commands("ANALYZE", items)
        output = self.command("ANALYZE JACOBIAN='torvpy'")
        handed = self._require().jacobians()
        if len(handed) != 1:
            raise CommandError("ANALYZE JACOBIAN", output or "no linear model was handed over")
        ns, nc, no, _time, matrix = handed[0]
        a = matrix[:ns, :ns].copy()
        b = matrix[:ns, ns:ns + nc].copy()
        c = matrix[ns:ns + no, :ns].copy()
        d = matrix[ns:ns + no, ns:ns + nc].copy()
        return LinearModel(a, b, c, d, self._analysis_list("STATES"),
                           self._analysis_list("CONTROLS"), self._analysis_list("OBSERVABLES"))

    def eigenvalues(self):
        """The eigenvalues of A as ANALYZE EIGEN lists them (in its order), in full
        precision."""
        self.command("ANALYZE EIGEN")
        return _pairs(self._require().query(_torv.QUERY_ANALYSIS_RESULT, "EIGENVALUES"))

    def trim(self):
        """ANALYZE TRIM: the steady state found, as {state name: value}."""
        self.command("ANALYZE TRIM")
        return {name: self[name] for name in self._analysis_list("STATES")}

    def zeros(self, cindex=None, oindex=None):
        """ANALYZE ZEROS for control CINDEX and observable OINDEX (positions in the lists)."""
        line = "ANALYZE"
        if cindex is not None:
            line += f" CINDEX={int(cindex)}"
        if oindex is not None:
            line += f" OINDEX={int(oindex)}"
        output = self.command(line + " ZEROS")
        query = self._require().query
        gain = query(_torv.QUERY_ANALYSIS_RESULT, "GAIN")
        return TransferZeros(_pairs(query(_torv.QUERY_ANALYSIS_RESULT, "ZEROS")),
                             _pairs(query(_torv.QUERY_ANALYSIS_RESULT, "POLES")),
                             float(gain) if gain else 0.0, output)
