#!/usr/bin/env python3
"""VNC proxy benchmark: Talvex's /socket with a TLS tunnel against Debian's
websockify, in the same run on the same machine. Prints figures; asserts
nothing.

  bench/proxy_bench.py [--build DIR] [--sessions N] [--repeat N]

DIR holds talvex-server and bench/proxy_bench (a build with -DTALVEX_BENCH=ON;
Release for figures that mean something). Measures:
  - throughput TCP->WebSocket and WebSocket->TCP with 64 KiB and 1 KiB
    messages (agent writes, or browser messages, of that size), best of N
    runs, and the ratio Talvex / websockify; beside it the CPU time each
    proxy spent per GiB (Talvex: the server process; websockify: one
    --run-once process per run, from its rusage), which does not depend on
    how busy the machine is;
  - the server's memory per open session (N paired sessions);
  - the server's memory under a slow reader (an agent that floods a browser
    that reads nothing), sampled for ten seconds, beside websockify's.
"""
import argparse
import asyncio
import os
import shutil
import socket
import subprocess
import sys
import threading
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))

import talvex_testlib as tl  # noqa: E402
import remote_testlib as rl  # noqa: E402

CASES = [("t2w", 65536, 512 << 20), ("w2t", 65536, 512 << 20), ("t2w", 1024, 48 << 20), ("w2t", 1024, 48 << 20)]


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except FileNotFoundError:
        pass
    return 0


def tree_rss_kib(pid):
    """RSS of a process and its descendants (websockify forks one child per connection)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (FileNotFoundError, ProcessLookupError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    total, todo = 0, [pid]
    while todo:
        current = todo.pop()
        total += rss_kib(current)
        todo.extend(children.get(current, []))
    return total


def run_driver(driver, args):
    out = subprocess.run([driver] + args, capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        raise RuntimeError(out.stderr.strip())
    fields = dict(part.split("=") for part in out.stdout.split())
    return float(fields["mib_per_s"])


def cpu_seconds(pid):
    """User plus system time of a running process."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def talvex_case(driver, server, direction, message, total):
    """(MiB/s, server CPU seconds) of one run through /socket and a TLS tunnel."""
    token = str(uuid.uuid4())
    before = cpu_seconds(server.pid)
    rate = run_driver(driver, ["--direction", direction, "--message", str(message), "--total", str(total),
                               "--ws", "ws://127.0.0.1:%d/socket?token=%s" % (server.http_port, token),
                               "--tunnel-port", str(server.tcp_port), "--token", token])
    return rate, cpu_seconds(server.pid) - before


def websockify_cpu(proc):
    """CPU seconds of an ended websockify with its children (rusage from wait4)."""
    _, _, usage = os.wait4(proc.pid, 0)
    proc.returncode = 0
    return usage.ru_utime + usage.ru_stime


def websockify_case(driver, ws_port, target_port, direction, message, total, startup_cpu):
    """(MiB/s, websockify CPU seconds less its start-up) of one run; websockify serves this one connection."""
    proc = start_websockify(ws_port, target_port, once=True)
    rate = run_driver(driver, ["--direction", direction, "--message", str(message), "--total", str(total),
                               "--ws", "ws://127.0.0.1:%d/" % ws_port, "--target-listen", str(target_port)])
    return rate, max(websockify_cpu(proc) - startup_cpu, 0.001)


def websockify_startup_cpu(ws_port, target_port):
    proc = start_websockify(ws_port, target_port, once=True)
    proc.terminate()
    return websockify_cpu(proc)


def start_websockify(ws_port, target_port, once=False):
    exe = shutil.which("websockify")
    if not exe:
        raise RuntimeError("websockify not found (Debian package websockify)")
    args = [exe] + (["--run-once"] if once else []) + ["127.0.0.1:%d" % ws_port, "127.0.0.1:%d" % target_port]
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while not listening(ws_port):
        if time.monotonic() > deadline or proc.poll() is not None:
            raise RuntimeError("websockify did not start")
        time.sleep(0.05)
    return proc


def listening(port):
    """True when something listens on the port, without connecting to it."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                for row in f.read().splitlines()[1:]:
                    fields = row.split()
                    if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                        return True
        except FileNotFoundError:
            pass
    return False


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def throughput(driver, server, ws_port, target_port, repeat):
    startup = websockify_startup_cpu(ws_port, target_port)
    print("Throughput, best of %d (64 KiB: 512 MiB a run, 1 KiB: 48 MiB a run). MiB/s depends on what else the"
          % repeat)
    print("machine runs; the proxy's CPU seconds per GiB do not (websockify's start-up, %.2f s, left out)." % startup)
    print("  %-18s %-7s %9s %9s %7s  %11s %11s %7s" % ("direction", "message", "talvex", "websockify", "ratio",
                                                      "talvex", "websockify", "ratio"))
    print("  %-18s %-7s %9s %9s %7s  %11s %11s %7s" % ("", "", "MiB/s", "MiB/s", "", "CPU s/GiB", "CPU s/GiB",
                                                      ""))
    names = {"t2w": "TCP -> WebSocket", "w2t": "WebSocket -> TCP"}
    for direction, message, total in CASES:
        gib = total / float(1 << 30)
        ours = [talvex_case(driver, server, direction, message, total) for _ in range(repeat)]
        theirs = [websockify_case(driver, ws_port, target_port, direction, message, total, startup)
                  for _ in range(repeat)]
        rate_ours, rate_theirs = max(r for r, _ in ours), max(r for r, _ in theirs)
        cpu_ours, cpu_theirs = min(c for _, c in ours) / gib, min(c for _, c in theirs) / gib
        print("  %-18s %-7s %9.1f %9.1f %6.2fx  %11.2f %11.2f %6.2fx"
              % (names[direction], "%d KiB" % (message // 1024), rate_ours, rate_theirs, rate_ours / rate_theirs,
                 cpu_ours, cpu_theirs, cpu_theirs / cpu_ours))
        sys.stdout.flush()


async def open_sessions(server, count):
    agents, viewers = [], []
    for _ in range(count):
        token = str(uuid.uuid4())
        agents.append(await asyncio.to_thread(rl.open_tunnel, server.tcp_port, token))
        viewers.append(await rl.open_viewer(rl.socket_url(server, token)))
    # Every session carries a little traffic both ways before the count.
    for agent, viewer in zip(agents, viewers):
        agent.sendall(b"RFB 003.008\n")
        await viewer.recv()
        await viewer.send(b"RFB 003.008\n")
    for agent in agents:
        rl.recv_exact(agent, 12)
    return agents, viewers


def memory_per_session(server, count):
    base = rss_kib(server.pid)

    async def scenario():
        agents, viewers = await open_sessions(server, count)
        await asyncio.sleep(1)
        loaded = rss_kib(server.pid)
        for viewer in viewers:
            await viewer.close()
        for agent in agents:
            agent.close()
        return loaded

    loaded = rl.run(scenario(), timeout=600)
    time.sleep(1)
    after = rss_kib(server.pid)
    print("Memory per open session: %.1f KiB (server RSS %d KiB idle, %d KiB with %d sessions, %d KiB after)"
          % ((loaded - base) / count, base, loaded, count, after))


def flood(sock, stop_at):
    block = os.urandom(1 << 16)
    sock.settimeout(0.5)
    while time.monotonic() < stop_at:
        try:
            sock.sendall(block)
        except (socket.timeout, OSError):
            continue


def slow_reader(server, ws_port, target_port, seconds=10):
    print("Slow reader: an agent floods a browser that reads nothing (RSS in KiB, every second)")

    def sample(pid, label, open_pair):
        async def scenario():
            agent, viewer = await open_pair()
            stop_at = time.monotonic() + seconds
            pusher = threading.Thread(target=flood, args=(agent, stop_at), daemon=True)
            pusher.start()
            samples = []
            while time.monotonic() < stop_at:
                samples.append(tree_rss_kib(pid))
                await asyncio.sleep(1)
            pusher.join()
            viewer.transport.abort()
            agent.close()
            return samples
        samples = rl.run(scenario(), timeout=seconds + 60)
        print("  %-11s %s  (growth %+d KiB)" % (label, " ".join(str(s) for s in samples), samples[-1] - samples[0]))

    async def talvex_pair():
        token = str(uuid.uuid4())
        agent = await asyncio.to_thread(rl.open_tunnel, server.tcp_port, token)
        viewer = await rl.open_viewer(rl.socket_url(server, token), max_queue=1, read_limit=1 << 16)
        return agent, viewer

    sample(server.pid, "talvex", talvex_pair)

    async def websockify_pair():
        listener = socket.create_server(("127.0.0.1", target_port))
        viewer = await rl.open_viewer("ws://127.0.0.1:%d/" % ws_port, max_queue=1, read_limit=1 << 16)
        agent, _ = await asyncio.to_thread(listener.accept)
        listener.close()
        return agent, viewer

    return websockify_pair, sample


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--sessions", type=int, default=200)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    driver = os.path.join(build, "bench", "proxy_bench")
    os.environ.setdefault("TALVEX_SERVER", os.path.join(build, "talvex-server"))
    if not os.path.exists(driver):
        sys.exit("%s missing: build with -DTALVEX_BENCH=ON" % driver)

    server = tl.start_server(options={"RemoteTunnelWaitSec": 10})
    ws_port, target_port = tl.free_ports(2)
    websockify = None
    try:
        rl.connect_when_listening(server.tcp_port).close()
        print("Talvex %s vs websockify %s, %d cores" % (os.path.basename(os.environ["TALVEX_SERVER"]),
                                                       subprocess.run(["dpkg-query", "-W", "-f=${Version}",
                                                                       "websockify"], capture_output=True,
                                                                      text=True).stdout or "?",
                                                       os.cpu_count()))
        throughput(driver, server, ws_port, target_port, args.repeat)
        memory_per_session(server, args.sessions)
        websockify_pair, sample = slow_reader(server, ws_port, target_port)
        websockify = start_websockify(ws_port, target_port)
        sample(websockify.pid, "websockify", websockify_pair)
    finally:
        if websockify:
            stop(websockify)
        server.cleanup()


if __name__ == "__main__":
    main()
