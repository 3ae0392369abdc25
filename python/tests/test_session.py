"""The torv package against the torv host and torv-export on the same commands."""
import json
import os
import re
import signal
import subprocess
import sys
import time

import numpy as np
import pytest
import scipy.io

import torv
from conftest import BINARY_DIR, SOURCE_DIR, program, run_torv

STATES = ["IAPM", "IRRF", "IVERROREX", "IWRMERRPM", "LAMFDSM", "LAMKD1SM", "LAMKD2SM",
          "LAMKD3SM", "LAMKQ1SM", "LAMKQ2SM", "LAMKQ3SM", "VDC1", "WRM"]


def saved_states(path):
    """name -> value text of a SAVE /NOBINARY file ("name = value" lines)."""
    values = {}
    with open(path, encoding="ascii") as text:
        for line in text:
            name, value = line.split("=")
            values[name.strip()] = value.strip()
    return values


def test_default_run_final_states_equal_the_torv_hosts(tmp_path, session):
    host = tmp_path / "host"
    host.mkdir()
    run_torv(str(host), ["START", "SAVE /NOBINARY /FILE='final.txt' /STATES T"])
    session.start()
    session.command("SAVE /NOBINARY /FILE='final.txt' /STATES T")
    expected = saved_states(host / "final.txt")
    assert sorted(expected) == sorted(STATES + ["T"])
    # The same text to the last digit the file shows...
    assert saved_states(os.path.join(session.directory, "final.txt")) == expected
    # ...and the values read straight from storage round to it.
    for name, text in expected.items():
        value = session[name]
        assert isinstance(value, float)
        assert value == pytest.approx(float(text), rel=1e-8, abs=1e-8), name


def test_results_equal_torv_exports_mat_file(tmp_path, session):
    host = tmp_path / "host"
    host.mkdir()
    run_torv(str(host), ["SET NRWITG=.T.", "PREPARE /ALL", "START", "SET RLOAD=50", "START"])
    exported = str(tmp_path / "host.mat")
    subprocess.run([program("torv-export"), str(host / "genrect.rrr"), exported], check=True,
                   timeout=120)
    session["NRWITG"] = True
    session.prepare("/ALL")
    session.start()
    session.set(RLOAD=50)
    session.start()
    results = session.results()
    mat = scipy.io.loadmat(exported)
    names = [str(n).strip() for n in mat["names"]]
    assert [run.number for run in results] == [1, 2]
    for run in results:
        assert run.names == names
        expected = mat[f"run{run.number}"]
        assert run.data.shape == expected.shape
        np.testing.assert_array_equal(run.data, expected)
        np.testing.assert_array_equal(run["WRM"], expected[:, names.index("WRM")])
    # The session's own file, exported, reads the same.
    own = str(tmp_path / "own.mat")
    subprocess.run([program("torv-export"), results.file, own], check=True, timeout=120)
    np.testing.assert_array_equal(scipy.io.loadmat(own)["run2"], results[1].data)
    assert results.warning == ""


def test_linearize_equals_the_executives_lin_mat(tmp_path, session):
    host = tmp_path / "host"
    host.mkdir()
    run_torv(str(host), ["START", "ANALYZE CONTROL VCOM OBSERVE VDC1 JACOBIAN='lin'"])
    lin = scipy.io.loadmat(str(host / "lin.mat"))
    session.start()
    model = session.linearize(controls=["VCOM"], observables=["VDC1"])
    for block, matrix in zip("abcd", model):
        np.testing.assert_array_equal(matrix, lin[f"LIN_{block}"], err_msg=block)
    for key, names in (("x", model.states), ("u", model.controls), ("y", model.observables)):
        assert names == [str(n).strip() for n in lin[f"LIN_{key}"]], key
    assert model.controls == ["VCOM"] and model.observables == ["VDC1"]
    assert model.A.shape == (13, 13) and model.B.shape == (13, 1)
    # Asked again with other lists, the lists are made anew rather than added to.
    again = session.linearize(controls=["VCOM"], observables=["WRM"])
    assert again.observables == ["WRM"] and again.controls == ["VCOM"]
    np.testing.assert_array_equal(again.A, model.A)


def test_eigenvalues_are_those_of_the_returned_a(session):
    session.start()
    model = session.linearize()
    values = session.eigenvalues()
    reference = np.linalg.eigvals(model.A)
    assert len(values) == len(reference) == 13
    for value in values:
        nearest = reference[np.argmin(np.abs(reference - value))]
        assert abs(nearest - value) <= 1e-10 * max(1.0, abs(value))
    # In the listing's order, each the listed number to the digits the listing shows.
    listed = re.findall(r"^\s*(\d+)\s*(-?\d+\.\d+)(?:\s+\+/-\s*(\d+\.\d+))?",
                        session.last_output, re.MULTILINE)
    assert len(listed) == 12, session.last_output  # one line for the complex pair
    for number, real, imaginary in listed:
        value = values[int(number) - 1]
        assert value.real == pytest.approx(float(real), rel=1e-5)
        assert abs(value.imag) == pytest.approx(float(imaginary or 0.0), rel=1e-5)


@pytest.mark.parametrize("action", [
    lambda s: s["NOSUCH"],
    lambda s: s.set(NOSUCH=1),
    lambda s: s.__setitem__("NOSUCH", 2.0),
    lambda s: s.command("SET NOSUCH=1"),
    lambda s: s.prepare("T", "NOSUCH"),
    lambda s: s.linearize(controls=["NOSUCH"]),
], ids=["read", "set", "setitem", "command", "prepare", "linearize"])
def test_an_unknown_name_raises_with_the_executives_message(session, action):
    with pytest.raises(torv.CommandError) as raised:
        action(session)
    assert "Can-t find NOSUCH" in raised.value.messages
    # The session goes on.
    assert session["RLOAD"] == 100.0


def test_errors_are_told_by_the_executive_not_by_the_text(session):
    # A title that looks like the failure line is not a failure.
    session.command("SET TITLE='.......... Note above message'")
    session.command("DISPLAY TITLE")
    with pytest.raises(KeyError):
        session["NOSUCH"]
    with pytest.raises(torv.CommandError) as raised:
        session.command("SET RLOAD=")
    assert raised.value.messages


def test_values_round_trip_through_set(session):
    session["RLOAD"] = 47.123456789012345
    assert session["RLOAD"] == 47.123456789012345
    session.set(RLOAD=50, CINT=0.002)
    assert session["RLOAD"] == 50.0 and session["CINT"] == 0.002
    assert session["NRWITG"] is False  # a system variable, through DISPLAY
    assert isinstance(session["ZZNBLK"], int)


def test_plot_pages_come_back_as_svg(session):
    session.prepare("T", "WRM")
    session.start()
    output = session.plot("WRM")
    assert len(output.pages) == 1
    svg = output.pages[0]._repr_svg_()
    assert svg.lstrip().startswith("<?xml") or svg.lstrip().startswith("<svg")
    assert "</svg>" in svg
    assert "<svg" in output._repr_html_()


def test_fmu_is_refused(tmp_path):
    with pytest.raises(NotImplementedError, match="FMUs are not supported yet"):
        torv.Session(fmu="model.fmu")


def test_one_session_at_a_time_each_with_a_fresh_executive(tmp_path):
    with torv.Session(directory=str(tmp_path)) as first:
        first.set(RLOAD=55)
        with pytest.raises(RuntimeError, match="already open"):
            torv.Session(directory=str(tmp_path))
    assert first.closed
    with torv.Session(directory=str(tmp_path)) as second:
        assert second["RLOAD"] == 100.0
        assert "RLOAD" not in repr(second) or "closed" not in repr(second)


def test_another_plugin(tmp_path):
    plugin = os.path.join(BINARY_DIR, "examples", "models", "vdpol", "vdpol.so")
    if not os.path.exists(plugin):
        pytest.skip("vdpol.so is not built")
    with torv.Session(plugin=plugin, directory=str(tmp_path)) as s:
        s.prepare("T", "X1")
        s.start()
        run = s.results()[-1]
        assert len(run) > 1 and run["T"][0] == 0.0
        assert "vdpol.so" in repr(s)


CHILD = r"""
import json, sys, torv
s = torv.Session(directory=sys.argv[1])
s.set(TSTOP=1.0e6, CINT=0.001)
s.prepare("T")
print("ready", flush=True)
interrupted = False
try:
    s.start()
except KeyboardInterrupt:
    interrupted = True
run = s.results()[-1]
after = s.command("DISPLAY RLOAD")
print(json.dumps({"interrupted": interrupted, "samples": len(run),
                  "last": float(run["T"][-1]), "t": s["T"], "after": after}))
"""


def test_ctrl_c_stops_the_run_and_keeps_its_points(tmp_path):
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(tmp_path)],
                             stdout=subprocess.PIPE, text=True, env=os.environ.copy())
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(1.5)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
    assert child.returncode == 0
    report = json.loads(out.strip().splitlines()[-1])
    assert report["interrupted"]
    assert report["samples"] > 10
    assert 0.0 < report["last"] < 1.0e6
    assert report["t"] == pytest.approx(report["last"], rel=1e-6)
    assert "RLOAD" in report["after"]


def test_example_notebook_runs_end_to_end(tmp_path, monkeypatch):
    notebook = os.path.join(SOURCE_DIR, "examples", "python", "torv.ipynb")
    with open(notebook, encoding="utf-8") as source:
        cells = json.load(source)["cells"]
    code = [c for c in cells if c["cell_type"] == "code"]
    assert code
    monkeypatch.chdir(tmp_path)
    namespace = {"__name__": "__main__"}
    for cell in code:
        text = "".join(cell["source"])
        exec(compile(text, notebook, "exec"), namespace)  # noqa: S102 - the example itself
    assert namespace["s"].closed


@pytest.mark.parametrize("action", [
    lambda s: s.prepare("T; SET RLOAD=1"),
    lambda s: s.prepare("T $ SET RLOAD=1"),
    lambda s: s.plot("WRM ! comment"),
    lambda s: s.start("/NOLOG; SET RLOAD=1"),
    lambda s: s.set(TITLE="x' ; SET RLOAD=1 &"),
    lambda s: s.set(**{"RLOAD; SET CINT": 1}),
    lambda s: s.command("SET RLOAD=1\nSET RLOAD=2"),
], ids=["semicolon", "dollar", "comment", "switch", "string", "name", "line-break"])
def test_items_cannot_become_other_commands(session, action):
    with pytest.raises((ValueError, KeyError)):
        action(session)
    assert session["RLOAD"] == 100.0


def test_a_line_the_executive_would_cut_is_refused(session):
    long_line = "SET RLOAD=50" + " " * 120 + "CINT=0.5"
    with pytest.raises(ValueError, match="at most 132"):
        session.command(long_line)
    assert session["CINT"] == 0.001
    # Items over several lines go in lines the executive takes whole.
    names = ["T", "WRM", "VDC1", "IAPM", "IRRF", "IVERROREX", "IWRMERRPM", "LAMFDSM",
             "LAMKD1SM", "LAMKD2SM", "LAMKD3SM", "LAMKQ1SM", "LAMKQ2SM", "LAMKQ3SM"] * 2
    session.prepare(*names)
    assert session._prepared_names()[:len(names)] == names


def test_quoted_strings_keep_their_quotes(session):
    session["TITLE"] = "it's a title"
    assert "it's a title" in session.command("DISPLAY TITLE")


def test_echo_writes_the_lines_as_they_come(tmp_path, capsys):
    with torv.Session(directory=str(tmp_path), echo=True) as s:
        text = s.command("DISPLAY RLOAD")
    assert "RLOAD" in text
    assert text in capsys.readouterr().out


def test_arrays_read_and_set_element_by_element(session):
    bounds = session["ZZXERR"]  # the absolute error bounds, one a state
    assert isinstance(bounds, np.ndarray) and bounds.shape == (13,)
    wanted = np.arange(1, 14) * np.float32(1.0e-3)
    session["ZZXERR"] = wanted
    np.testing.assert_array_equal(session["ZZXERR"], wanted.astype(np.float32))
    assert session["ZZXERR(3)"] == np.float32(3.0e-3)
    assert "0.00300000" in session.command("DISPLAY ZZXERR(3)")
    with pytest.raises(KeyError):
        session["ZZXERR(14)"]
    with pytest.raises(KeyError):
        session["RLOAD(1)"]


def test_zeros_poles_are_the_eigenvalues_and_trim_leaves_the_states(session):
    session.start()
    model = session.linearize(controls=["VCOM"], observables=["VDC1"])
    result = session.zeros()
    reference = np.linalg.eigvals(model.A)
    assert len(result.poles) == len(reference)
    for pole in result.poles:
        assert np.min(np.abs(reference - pole)) <= 1e-8 * max(1.0, abs(pole))
    assert len(result.zeros) > 0 and result.gain != 0.0
    steady = session.trim()
    assert list(steady) == model.states
    for name, value in steady.items():
        assert session[name] == value


def test_continue_goes_on_from_the_end_of_the_run(session):
    session.set(TSTOP=1.0)
    session.prepare("T")
    session.start()
    first_end = session["T"]
    session.set(TSTOP=2.0)
    session.continue_()
    assert first_end < 1.0 + 1e-9 < session["T"]
    run = session.results()[-1]
    assert run["T"][-1] == pytest.approx(session["T"], rel=1e-6)


def test_a_missing_session_directory_is_refused(tmp_path):
    with pytest.raises(FileNotFoundError, match="does not exist"):
        torv.Session(directory=str(tmp_path / "none"))
    with torv.Session(directory=str(tmp_path)) as s:  # nothing was left open
        assert not s.closed


def test_to_pandas_gives_a_frame_or_says_what_is_missing(session):
    session.prepare("T", "WRM")
    session.start()
    results = session.results()
    try:
        import pandas  # noqa: F401
    except ImportError:
        with pytest.raises(ImportError, match="needs pandas"):
            results[-1].to_pandas()
        return
    frame = results.to_pandas()
    assert list(frame.columns) == ["run", "T", "WRM"]
    np.testing.assert_array_equal(frame["WRM"].to_numpy(), results[-1]["WRM"])


CHILD_TABLE = r"""
import sys, torv
s = torv.Session(directory=sys.argv[1], arguments="-nC -Nl 8000")
s.command("DATA D (T, WRM)")
for row in range(600):
    s.command(" ".join(str(row * 8 + k) for k in range(8)))
s.command("END")
print("not reached", flush=True)
"""


def test_a_table_space_that_runs_out_says_why_before_the_process_ends(tmp_path):
    # The executive ends the process on this fault: the lines saying why, and which -Nl would
    # serve, must reach the user although no command returned them.
    done = subprocess.run([sys.executable, "-c", CHILD_TABLE, str(tmp_path)], capture_output=True,
                          text=True, timeout=120, env=os.environ.copy(), check=False)
    assert done.returncode != 0
    assert "not reached" not in done.stdout
    assert "....No more table space. Max length used is" in done.stderr, done.stderr
    assert "Start again with -Nl " in done.stderr, done.stderr
