"""Fixtures of the torv package's tests: the build tree's programs and a session in a
directory of its own."""
import os
import subprocess

import pytest

import torv

BINARY_DIR = os.environ.get("TORV_BINARY_DIR", os.path.join(os.path.dirname(__file__), "..",
                                                            "..", "build"))
SOURCE_DIR = os.environ.get("TORV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..",
                                                            ".."))


def program(name):
    path = os.path.join(BINARY_DIR, "app", name)
    if not os.path.exists(path):
        pytest.skip(f"{path} is not built")
    return path


def run_torv(directory, lines):
    """The torv host on a command file of `lines` in `directory`; its output."""
    command_file = os.path.join(directory, "session.cmd")
    with open(command_file, "w", encoding="ascii") as out:
        out.write("\n".join(lines + ["QUIT"]) + "\n")
    done = subprocess.run([program("torv"), "--no-progress", command_file], cwd=directory,
                          capture_output=True, text=True, timeout=300, check=False)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


@pytest.fixture
def session(tmp_path):
    work = tmp_path / "py"
    work.mkdir()
    with torv.Session(directory=str(work)) as s:
        yield s
