#!/usr/bin/env python3
"""Web service throughput: requests per second and p99 latency of an
authenticated GET /api/v1/user and of a static file, over keep-alive
connections (wrk, 64 connections), plain HTTP and HTTPS. Prints figures,
asserts nothing.

    bench/web_bench.py [--server PATH] [--duration SECONDS] [--connections N] [--threads N]

The server binary comes from --server, $TALVEX_SERVER, or build-release/ or
build/ at the top of the tree; measure a Release build.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))

import talvex_testlib as tl  # noqa: E402

USER_AGENT = "talvex-web-bench"


def find_server(explicit):
    for candidate in (explicit, os.environ.get("TALVEX_SERVER"),
                      os.path.join(ROOT, "build-release", "talvex-server"),
                      os.path.join(ROOT, "build", "talvex-server")):
        if candidate and os.path.isfile(candidate):
            return os.path.abspath(candidate)
    sys.exit("talvex-server not found: pass --server")


def to_ms(value, unit):
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]


def run_wrk(url, headers, args):
    command = ["wrk", "-t%d" % args.threads, "-c%d" % args.connections, "-d%ds" % args.duration, "--latency"]
    for name, value in headers.items():
        command += ["-H", "%s: %s" % (name, value)]
    output = subprocess.run(command + [url], check=True, capture_output=True, text=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", output).group(1))
    p99 = re.search(r"\s99%\s+([\d.]+)(us|ms|s)", output)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", output)
    return rps, to_ms(*p99.groups()), int(errors.group(1)) if errors else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--server")
    parser.add_argument("--duration", type=int, default=10)
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("--threads", type=int, default=2)
    args = parser.parse_args()
    if not shutil.which("wrk"):
        sys.exit("wrk is not installed (scripts/install-deps)")
    os.environ["TALVEX_SERVER"] = find_server(args.server)

    server = tl.start_server(options={"TypeLog": "info"})
    try:
        session = server.sign_in(headers={"User-Agent": USER_AGENT})
        cookie = "_identid=" + session.cookies.get("_identid")
        authenticated = {"User-Agent": USER_AGENT, "Cookie": cookie}
        plain = {"User-Agent": USER_AGENT, "Accept-Encoding": "gzip"}
        cases = [
            ("GET /api/v1/user (signed in)", "/api/v1/user", authenticated),
            ("GET /index.html (static, gzip)", "/index.html", plain),
        ]
        print("server: %s" % os.environ["TALVEX_SERVER"])
        print("wrk: %d threads, %d keep-alive connections, %d s per run"
              % (args.threads, args.connections, args.duration))
        print("%-34s %-6s %12s %10s %8s" % ("request", "scheme", "requests/s", "p99 ms", "non-2xx"))
        for name, path, headers in cases:
            for scheme, base in (("http", server.base), ("https", server.https_base)):
                rps, p99, errors = run_wrk(base + path, headers, args)
                print("%-34s %-6s %12.0f %10.2f %8d" % (name, scheme, rps, p99, errors))
    finally:
        server.cleanup()


if __name__ == "__main__":
    main()
