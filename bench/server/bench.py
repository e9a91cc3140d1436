#!/usr/bin/env python3
"""skivra-server figures: throughput and p99 of POST /api/auth/me with a valid
session (wrk on loopback), memory at rest and under load, and cold start with
an empty and with a 10,000-user database. Prints figures; asserts nothing.

Usage: bench/server/bench.py [path/to/skivra-server] [--users N] [--seconds S]
"""

import argparse
import http.client
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Server:
    def __init__(self, binary, data_dir, threads=2):
        self.port_file = os.path.join(data_dir, "port")
        if os.path.exists(self.port_file):
            os.remove(self.port_file)
        started = time.perf_counter()
        self.process = subprocess.Popen(
            [binary, "--local", "--listen", "127.0.0.1:0", "--data", data_dir,
             "--port-file", self.port_file, "--threads", str(threads),
             # Seeding signs in thousands of users from one address.
             "--email-requests-per-hour", "1000000"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.port = self._wait_for_port()
        self._wait_until_answering()
        self.start_seconds = time.perf_counter() - started

    def _wait_for_port(self):
        for _ in range(5000):
            if os.path.exists(self.port_file):
                text = open(self.port_file).read().strip()
                if text:
                    return int(text)
            time.sleep(0.001)
        raise RuntimeError("server did not write its port")

    def _wait_until_answering(self):
        for _ in range(5000):
            try:
                connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=1)
                connection.request("GET", "/api/ping")
                connection.getresponse().read()
                return
            except OSError:
                time.sleep(0.001)
        raise RuntimeError("server does not answer")

    def memory_kib(self):
        fields = {}
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                key, _, value = line.partition(":")
                if key in ("VmRSS", "VmHWM"):
                    fields[key] = int(value.split()[0])
        return fields

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=10)


def call(connection, method, path, body=None, token=None):
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    connection.request(method, path, json.dumps(body) if body is not None else "", headers)
    response = connection.getresponse()
    return json.loads(response.read() or b"null")


def sign_in(connection, email):
    call(connection, "POST", "/api/auth/login", {"email": email})
    code = call(connection, "GET", "/dev/mailbox?email=" + email)["data"]["code"]
    reply = call(connection, "POST", "/api/auth/sign-in-with-code", {"email": email, "code": code})
    return reply["data"]["access_token"]


def seed(port, users, workers=4):
    def work(offset):
        connection = http.client.HTTPConnection("127.0.0.1", port)
        for i in range(offset, users, workers):
            sign_in(connection, f"user{i}@bench.example")

    threads = [threading.Thread(target=work, args=(w,)) for w in range(workers)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def cold_starts(binary, data_dir, runs):
    seconds = []
    for _ in range(runs):
        server = Server(binary, data_dir)
        seconds.append(server.start_seconds)
        server.stop()
    return seconds


def run_wrk(port, token, seconds, connections, threads):
    script = tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False)
    script.write('wrk.method = "POST"\n'
                 f'wrk.headers["Authorization"] = "Bearer {token}"\n')
    script.close()
    try:
        output = subprocess.run(
            ["wrk", f"-t{threads}", f"-c{connections}", f"-d{seconds}s", "--latency",
             "-s", script.name, f"http://127.0.0.1:{port}/api/auth/me"],
            check=True, capture_output=True, text=True).stdout
    finally:
        os.unlink(script.name)
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", output).group(1))
    p50 = re.search(r"50%\s+(\S+)", output).group(1)
    p99 = re.search(r"99%\s+(\S+)", output).group(1)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", output)
    return rate, p50, p99, int(errors.group(1)) if errors else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default=os.path.join(ROOT, "out/release/server/skivra-server"))
    parser.add_argument("--users", type=int, default=10000)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if not shutil.which("wrk"):
        sys.exit("wrk is not installed (scripts/setup installs it)")

    work = tempfile.mkdtemp(prefix="skivra-server-bench-")
    try:
        empty = cold_starts(args.binary, os.path.join(work, "empty"), 1)
        # The first run created and migrated the database; measure fresh ones.
        fresh = []
        for i in range(args.runs):
            fresh += cold_starts(args.binary, os.path.join(work, f"fresh{i}"), 1)
        print(f"cold start, new empty database: median {statistics.median(fresh) * 1000:.1f} ms "
              f"(min {min(fresh) * 1000:.1f}, {args.runs} runs)")
        again = cold_starts(args.binary, os.path.join(work, "empty"), args.runs)
        print(f"cold start, existing empty database: median {statistics.median(again) * 1000:.1f} ms")

        data = os.path.join(work, "users")
        server = Server(args.binary, data)
        began = time.perf_counter()
        seed(server.port, args.users)
        print(f"seeded {args.users} users through the API in {time.perf_counter() - began:.1f} s")
        server.stop()
        size = os.path.getsize(os.path.join(data, "skivra.db"))
        loaded = cold_starts(args.binary, data, args.runs)
        print(f"cold start, {args.users}-user database ({size / 1e6:.1f} MB): "
              f"median {statistics.median(loaded) * 1000:.1f} ms (min {min(loaded) * 1000:.1f})")

        server = Server(args.binary, data)
        token = sign_in(http.client.HTTPConnection("127.0.0.1", server.port), "bench@bench.example")
        time.sleep(0.5)
        rest = server.memory_kib()
        print(f"memory at rest: {rest['VmRSS'] / 1024:.1f} MiB resident")
        for connections in (10, 50):
            rate, p50, p99, errors = run_wrk(server.port, token, args.seconds, connections, 2)
            print(f"POST /api/auth/me, {connections} connections, 2 wrk threads, "
                  f"2 server I/O threads: {rate:,.0f} req/s, p50 {p50}, p99 {p99}"
                  + (f", {errors} non-2xx" if errors else ""))
        peak = server.memory_kib()
        print(f"memory under load: peak {peak['VmHWM'] / 1024:.1f} MiB resident, "
              f"{peak['VmRSS'] / 1024:.1f} MiB after")
        server.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
