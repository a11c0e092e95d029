"""Shared helpers of the black-box tests: start the real server binary in a
temporary working directory on free ports, sign in, read its log, stop it.

The binary comes from $TALVEX_SERVER (set by ctest). Every test file starts
its own servers; nothing here is shared between processes.
"""
import json
import os
import random
import shutil
import string
import signal
import socket
import subprocess
import tempfile
import time

import requests
import urllib3

urllib3.disable_warnings(urllib3.exceptions.InsecureRequestWarning)

ADMIN_LOGIN = "admin"
ADMIN_PASSWORD = "quirt"
DEFAULT_ACCOUNT = "083f8b06-f039-11ee-9c95-0205857feb80"
START_TIMEOUT = float(os.environ.get("TALVEX_START_TIMEOUT", "60"))


def server_binary():
    path = os.environ.get("TALVEX_SERVER")
    if not path:
        build = os.environ.get("TALVEX_BUILD_DIR") or os.path.join(
            os.path.dirname(__file__), "..", "..", "build")
        path = os.path.join(build, "talvex-server")
    if not os.path.isfile(path):
        raise RuntimeError("server binary not found: set TALVEX_SERVER (tried %s)" % path)
    return os.path.abspath(path)


def free_port():
    """A TCP port that is free on every interface, IPv4 and IPv6."""
    for _ in range(100):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s4:
            s4.bind(("", 0))
            port = s4.getsockname()[1]
            if not socket.has_ipv6:
                return port
            try:
                with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s6:
                    s6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
                    s6.bind(("::", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free port")


def free_ports(n):
    ports = set()
    while len(ports) < n:
        ports.add(free_port())
    return list(ports)


def port_open(port, host="127.0.0.1", timeout=0.5):
    try:
        with socket.create_connection((host, port), timeout=timeout):
            return True
    except OSError:
        return False


class Server:
    """One running server process and its working directory."""

    def __init__(self, workdir, options, process, owns_dir):
        self.workdir = workdir
        self.options = options
        self.process = process
        self.owns_dir = owns_dir
        self.http_port = options.get("WebHttpPort")
        self.https_port = options.get("WebHttpsPort")
        self.tcp_port = options.get("TCPPort")

    @property
    def pid(self):
        return self.process.pid

    @property
    def base(self):
        return "http://127.0.0.1:%d" % self.http_port

    @property
    def https_base(self):
        return "https://127.0.0.1:%d" % self.https_port

    def url(self, path, https=False):
        return (self.https_base if https else self.base) + path

    def path(self, name):
        return os.path.join(self.workdir, name)

    def log_text(self):
        try:
            with open(self.path("log.txt"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def console_text(self):
        try:
            with open(self.path("console.txt"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def log_lines(self, contains=None):
        lines = self.log_text().splitlines()
        return [l for l in lines if contains is None or contains in l]

    def wait_for_log(self, text, timeout=10.0, count=1):
        """Waits until `text` appears in `count` lines of log.txt; returns those lines."""
        deadline = time.monotonic() + timeout
        while True:
            lines = self.log_lines(text)
            if len(lines) >= count:
                return lines
            if time.monotonic() > deadline:
                raise AssertionError("log line %r not seen; log:\n%s" % (text, self.log_text()[-4000:]))
            time.sleep(0.05)

    def read_options(self):
        with open(self.path("options.json"), encoding="utf-8") as f:
            return json.load(f)

    def alive(self):
        return self.process.poll() is None

    def restart(self, documents=None, options=None):
        """Stops the server and starts it again in the same directory and on the
        same ports (new documents re-seed storage.dat under the same Key)."""
        self.stop()
        merged = self.read_options()
        merged.update(options or {})
        fresh = start_server(self.workdir, options=merged, documents=documents)
        self.process = fresh.process
        self.options = fresh.options
        return self

    def sign_in(self, login=ADMIN_LOGIN, password=ADMIN_PASSWORD, https=False, headers=None):
        return sign_in(self.url("", https), login, password, headers)

    def stop(self, timeout=15.0):
        """SIGTERM, then SIGKILL when the process does not end in time. Returns the exit code."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        return self.process.returncode

    def cleanup(self):
        self.stop()
        if self.owns_dir:
            shutil.rmtree(self.workdir, ignore_errors=True)


def write_options(workdir, options):
    path = os.path.join(workdir, "options.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(options, f, indent="\t")
    os.chmod(path, 0o600)


def random_key(length=16):
    return "".join(random.choice(string.ascii_letters + string.digits) for _ in range(length))


def user_record(login, password, level=10, account=DEFAULT_ACCOUNT, role="", enabled=True, digest=None,
                **extra):
    """A users.json record; a plain password is hashed by the server at load."""
    record = {"Login": login, "AccountId": account, "Password": password, "Email": "", "Phone": "",
              "Name": extra.pop("Name", login), "Role": role, "Enabled": enabled, "Level": level,
              "UpdatedDate": "2024-01-01T00:00:00Z", "CreatedDate": "2024-01-01T00:00:00Z",
              "Digest": digest or "%064x" % random.getrandbits(256)}
    record.update(extra)
    return record


def account_record(account_id, name, note=""):
    return {"Id": account_id, "Name": name, "Note": note, "CreatedDate": "2024-01-01T00:00:00Z",
            "UpdatedDate": "2024-01-01T00:00:00Z"}


def seed_archive(workdir, key, documents):
    """Writes workdir/storage.dat holding {document name: JSON value}, sealed under key.

    Needs the tool $TALVEX_SEED_ARCHIVE (built with the tests). Typical names:
    "users.json" {login: user_record}, "roles.json" {account: {role: [permissions]}},
    "accounts.json" [account_record], "agents.json", "connections.json", "groups.json".
    """
    tool = os.environ.get("TALVEX_SEED_ARCHIVE")
    if not tool:
        tool = os.path.join(os.path.dirname(server_binary()), "tests", "talvex-seed-archive")
    args = [tool, os.path.join(workdir, "storage.dat"), key]
    seed_dir = tempfile.mkdtemp(prefix="talvex-seed-")
    try:
        for name, value in documents.items():
            path = os.path.join(seed_dir, name)
            with open(path, "w", encoding="utf-8") as f:
                json.dump(value, f)
            args.append("%s=%s" % (name, path))
        subprocess.run(args, check=True, capture_output=True, timeout=60)
    finally:
        shutil.rmtree(seed_dir, ignore_errors=True)


def start_server(workdir=None, options=None, files=None, wait=True, wait_port=None, env=None,
                 documents=None):
    """Starts the server in `workdir` (a new temporary directory when None).

    options: keys of options.json laid over free HTTP, HTTPS and tunnel ports;
      a value of None drops that key. files: extra files {name: bytes or text}
      written into the directory first. documents: registry documents for
      storage.dat (see seed_archive; a Key is set in the options when none is
      given). wait: poll until the server answers on wait_port (default: the
      HTTP port, or the HTTPS port when HTTP is off).
    """
    owns_dir = workdir is None
    if owns_dir:
        workdir = tempfile.mkdtemp(prefix="talvex-test-")
    http_port, https_port, tcp_port = free_ports(3)
    merged = {"WebHttpPort": http_port, "WebHttpsPort": https_port, "TCPPort": tcp_port}
    for key, value in (options or {}).items():
        if value is None:
            merged.pop(key, None)
        else:
            merged[key] = value
    if documents is not None:
        merged.setdefault("Key", random_key())
        seed_archive(workdir, merged["Key"], documents)
    write_options(workdir, merged)
    for name, content in (files or {}).items():
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(os.path.join(workdir, name), mode) as f:
            f.write(content)

    proc_env = dict(os.environ)
    proc_env.update(env or {})
    console = open(os.path.join(workdir, "console.txt"), "wb")
    process = subprocess.Popen([server_binary()], cwd=workdir, stdout=console, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL, env=proc_env)
    console.close()
    server = Server(workdir, merged, process, owns_dir)
    if wait:
        try:
            wait_until_serving(server, wait_port)
        except Exception:
            server.cleanup()
            raise
    return server


def wait_until_serving(server, port=None, timeout=START_TIMEOUT):
    if port is None:
        if server.options.get("WebHttpEnabled", True):
            port = server.http_port
        else:
            port = server.https_port
    https = port == server.https_port and port != server.http_port
    url = ("https" if https else "http") + "://127.0.0.1:%d/api/v1/user" % port
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if server.process.poll() is not None:
            raise RuntimeError("server exited with %s; console:\n%s" % (server.process.returncode,
                                                                        server.console_text()[-4000:]))
        try:
            requests.get(url, timeout=2, verify=False)
            return
        except requests.RequestException:
            time.sleep(0.1)
    raise RuntimeError("server did not answer on port %d; console:\n%s" % (port, server.console_text()[-4000:]))


def sign_in(base, login=ADMIN_LOGIN, password=ADMIN_PASSWORD, headers=None):
    """A requests.Session holding the session cookie; raises unless sign-in answers 200."""
    session = requests.Session()
    session.verify = False
    session.trust_env = False  # no CA bundle or proxy from the environment
    if headers:
        session.headers.update(headers)
    reply = session.post(base + "/api/v1/auth", params={"a123": login, "a321": password}, timeout=10)
    if reply.status_code != 200:
        raise AssertionError("sign-in as %s failed: %d %r" % (login, reply.status_code, reply.text))
    return session


def make_cert_pair(directory, name="localhost"):
    """A self-signed certificate and its private key as PEM texts (openssl CLI)."""
    cert_path = os.path.join(directory, name + ".crt")
    key_path = os.path.join(directory, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-days", "30", "-subj", "/CN=" + name, "-keyout", key_path, "-out", cert_path],
                   check=True, capture_output=True, timeout=60)
    with open(cert_path, encoding="ascii") as f:
        cert = f.read()
    with open(key_path, encoding="ascii") as f:
        key = f.read()
    return cert, key


def raw_exchange(port, data, host="127.0.0.1", timeout=5.0, family=socket.AF_INET):
    """Sends raw bytes and returns everything the server sends until it closes or goes quiet."""
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        s.connect((host, port))
        s.sendall(data)
        chunks = []
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
        except socket.timeout:
            pass
        return b"".join(chunks)
