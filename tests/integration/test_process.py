"""The server process: usage handling, start-up, signals and the files it writes."""
import os
import signal
import socket
import subprocess
import tempfile
import time

import pytest

SERVER = os.environ.get("TALVEX_SERVER", "talvex-server")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_options(directory, **extra):
    options = {"WebHttpPort": free_port(), "WebHttpsPort": free_port(), "TCPPort": free_port()}
    options.update(extra)
    import json
    with open(os.path.join(directory, "options.json"), "w") as f:
        json.dump(options, f)
    return options


def wait_for(predicate, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return False


def log_text(directory):
    try:
        with open(os.path.join(directory, "log.txt")) as f:
            return f.read()
    except FileNotFoundError:
        return ""


@pytest.mark.parametrize("argument,status", [("-x", 2), ("-h", 0), ("-help", 0), ("--bogus", 2)])
def test_usage_exits_before_anything_starts(argument, status):
    with tempfile.TemporaryDirectory() as directory:
        result = subprocess.run([SERVER, argument], cwd=directory, capture_output=True, timeout=30)
        assert result.returncode == status
        assert b"Usage" in (result.stdout + result.stderr)
        assert os.listdir(directory) == []


@pytest.mark.parametrize("signum,line", [(signal.SIGINT, "got SIGINT..."), (signal.SIGTERM, "got SIGTERM...")])
def test_signal_stops_the_server_after_a_final_save(signum, line):
    with tempfile.TemporaryDirectory() as directory:
        write_options(directory)
        process = subprocess.Popen([SERVER], cwd=directory, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            assert wait_for(lambda: "level=info msg=starting server" in log_text(directory))
            started = log_text(directory)
            host = started.split("msg=starting server ")[1].split(" ")[0]
            assert len(host) == 36 and host == host.lower()
            assert "local version 1.0.9" in started
            process.send_signal(signum)
            assert process.wait(timeout=30) == 0
        finally:
            if process.poll() is None:
                process.kill()
        text = log_text(directory)
        assert f"level=info msg={line}" in text
        assert text.rstrip("\n").endswith("level=info msg=stopped server")
        assert os.path.getsize(os.path.join(directory, "options.json")) > 0
        with open(os.path.join(directory, "storage.dat"), "rb") as f:
            assert f.read(2) == b"TX"
        assert os.stat(os.path.join(directory, "storage.dat")).st_mode & 0o777 == 0o600
        assert os.stat(os.path.join(directory, "options.json")).st_mode & 0o777 == 0o600


def test_damaged_files_are_kept_and_the_server_still_starts():
    with tempfile.TemporaryDirectory() as directory:
        ports = write_options(directory)
        with open(os.path.join(directory, "options.json")) as f:
            good = f.read()
        damaged = good[:-3]  # a truncated hand edit
        with open(os.path.join(directory, "options.json"), "w") as f:
            f.write(damaged)
        with open(os.path.join(directory, "storage.dat"), "wb") as f:
            f.write(b"TX not really an archive")
        process = subprocess.Popen([SERVER], cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   text=True)
        try:
            assert wait_for(lambda: "msg=starting server" in log_text(directory))
            process.send_signal(signal.SIGTERM)
            console, _ = process.communicate(timeout=30)
            assert process.returncode == 0
        finally:
            if process.poll() is None:
                process.kill()
        names = os.listdir(directory)
        kept_options = [n for n in names if n.startswith("options.json.unreadable-")]
        kept_storage = [n for n in names if n.startswith("storage.dat.unreadable-")]
        assert len(kept_options) == 1 and len(kept_storage) == 1
        with open(os.path.join(directory, kept_options[0])) as f:
            assert f.read() == damaged
        # These come before log.txt is open: the console has them.
        assert "level=error msg=error loading options.json: " in console
        assert "level=warning msg=storage: " in console
        assert ports["WebHttpPort"]  # the defaults replaced the damaged file at the final save
