#!/usr/bin/python3
"""Agent load benchmark: the simulator's load mode against a real server on
this machine. Prints figures; asserts nothing.

Measures: time until every agent is registered; server RSS and CPU while the
agents run the 2-second ping/status cycle; status reports stored per second
against those expected; disconnects the agents did not ask for.

    bench/agent_load/run.py [--agents N] [--ramp PER_SECOND] [--hold SECONDS]
                            [--processes N] [--build DIR] [--log-level LEVEL]
"""
import argparse
import os
import re
import resource
import sqlite3
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))
import talvex_testlib as tl  # noqa: E402

TARGET_RSS = 1 << 30
TARGET_CPU = 60.0
TARGET_STORED = 99.9
CLOCK = os.sysconf("SC_CLK_TCK")
FIGURES = re.compile(r"t=(\d+)s connected=(\d+) registered=(\d+) sent/s=(\d+) received/s=(\d+) "
                     r"disconnects=(\d+) failures=(\d+)")


def process_cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK  # utime + stime


def process_rss(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def statistic_rows(server):
    connection = sqlite3.connect("file:%s?mode=ro" % server.path("db.sqlite3"), uri=True, timeout=30)
    try:
        return connection.execute("SELECT COUNT(*) FROM statistics").fetchone()[0]
    finally:
        connection.close()


class Simulator:
    """One talvex-agent-sim process; its per-second lines are parsed as they come."""

    def __init__(self, binary, url, agents, ramp, duration, prefix):
        self.latest = None
        self.summary = None
        self.process = subprocess.Popen(
            [binary, "--url", url, "--agents", str(agents), "--ramp", str(ramp), "--duration", str(duration),
             "--serial-prefix", prefix], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.process.stdout:
            match = FIGURES.search(line)
            if match:
                self.latest = tuple(int(g) for g in match.groups())
            elif line.startswith("agents="):
                self.summary = dict(item.split("=") for item in line.split())

    def registered(self):
        return self.latest[2] if self.latest else 0

    def wait(self, timeout):
        self.process.wait(timeout)
        self.thread.join(5)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--agents", type=int, default=None,
                        help="agents in all (default: 20000, less what the open-file limit allows)")
    parser.add_argument("--ramp", type=float, default=2000, help="agents started per second in all")
    parser.add_argument("--hold", type=float, default=120, help="seconds of measured steady state")
    parser.add_argument("--processes", type=int, default=2, help="simulator processes")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--log-level", default="info", help="the server's TypeLog (debug logs every message)")
    args = parser.parse_args()

    server_binary = os.path.join(args.build, "talvex-server")
    sim_binary = os.path.join(args.build, "talvex-agent-sim")
    os.environ["TALVEX_SERVER"] = server_binary

    # The server needs one descriptor per agent plus its own few; the hard
    # limit of this machine decides how many agents it can hold.
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    agents = args.agents
    if agents is None:
        agents = 20000 if hard == resource.RLIM_INFINITY or hard >= 20100 else hard - 100
    if hard != resource.RLIM_INFINITY and agents > hard - 100:
        print("note: open-file hard limit is %d; the server cannot hold more than about %d agents" % (hard, hard - 100))
    processes = max(1, args.processes)

    server = tl.start_server(options={"TypeLog": args.log_level})
    url = "ws://127.0.0.1:%d/api/v1/ws" % server.http_port
    print("server pid %d on port %d; %d agents in %d simulator processes, ramp %.0f/s, hold %.0fs, log level %s"
          % (server.pid, server.http_port, agents, processes, args.ramp, args.hold, args.log_level))
    try:
        ramp_seconds = agents / args.ramp
        duration = ramp_seconds + 60 + args.hold + 10
        started = time.monotonic()
        sims = []
        for i in range(processes):
            share = agents // processes + (1 if i < agents % processes else 0)
            sims.append(Simulator(sim_binary, url, share, args.ramp / processes, duration, "load%d-" % i))

        # Registration.
        registered_at = None
        while time.monotonic() - started < ramp_seconds + 60:
            time.sleep(0.25)
            if sum(s.registered() for s in sims) >= agents:
                registered_at = time.monotonic()
                break
        registered = sum(s.registered() for s in sims)
        if registered_at is None:
            print("registered %d of %d agents within %.0fs" % (registered, agents, time.monotonic() - started))
        else:
            print("time to register %d agents: %.1fs (ramp alone: %.1fs)" % (agents, registered_at - started,
                                                                           ramp_seconds))
        # Let the start-up burst (registrations, first statistics) settle.
        time.sleep(5)

        # Steady state.
        rows0, cpu0, t0 = statistic_rows(server), process_cpu_seconds(server.pid), time.monotonic()
        disconnects0 = sum(s.latest[5] if s.latest else 0 for s in sims)
        peak_rss, samples = 0, []
        while time.monotonic() - t0 < args.hold:
            time.sleep(1)
            rss = process_rss(server.pid)
            peak_rss = max(peak_rss, rss)
            samples.append(rss)
        cpu1, t1 = process_cpu_seconds(server.pid), time.monotonic()
        time.sleep(2)  # reports of the last second reach the store
        rows1 = statistic_rows(server)
        live = sum(s.registered() for s in sims)
        disconnects1 = sum(s.latest[5] if s.latest else 0 for s in sims)

        elapsed = t1 - t0
        cpu = 100.0 * (cpu1 - cpu0) / elapsed
        stored = (rows1 - rows0) / elapsed
        expected = live / 2.0
        print("steady state over %.0fs with %d registered agents:" % (elapsed, live))
        print("  server RSS: average %.0f MiB, peak %.0f MiB (target <= %.0f MiB)"
              % (sum(samples) / max(1, len(samples)) / 2**20, peak_rss / 2**20, TARGET_RSS / 2**20))
        print("  server CPU: %.1f%% of one core on average (target <= %.0f%%)" % (cpu, TARGET_CPU))
        print("  status reports stored: %.0f/s of %.0f/s expected = %.2f%% (target >= %.1f%%)"
              % (stored, expected, 100.0 * stored / expected if expected else 0.0, TARGET_STORED))
        print("  unexpected disconnects during the hold: %d (target 0)" % (disconnects1 - disconnects0))

        for s in sims:
            s.wait(duration + 60)
        totals = {}
        for s in sims:
            for key, value in (s.summary or {}).items():
                totals[key] = totals.get(key, 0) + int(value)
        print("simulators: " + " ".join("%s=%d" % item for item in totals.items()))
    finally:
        server.cleanup()


if __name__ == "__main__":
    main()
