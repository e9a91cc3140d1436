#!/usr/bin/env python3
"""skivra-server under abuse, on loopback: prints figures, asserts nothing.

  1. a real password sign-in right after 300 sign-ins whose clients hang up
  2. peak memory with 500 waiting sign-ins carrying 1 MB passwords
  3. SIGTERM with a full hashing queue and hung clients
  4. CPU while out of descriptors (soft 40 / hard 64) and the first answer
     after the burst closes

The flood comes from 127.0.0.2, the real user from 127.0.0.1.

Usage: bench/server/abuse.py path/to/skivra-server [--only N ...]
"""

import argparse
import json
import os
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.request

EMAIL = "bench-user@example.com"
PASSWORD = "correct-horse-7"


class Server:
    def __init__(self, binary, args=(), nofile=None):
        self.dir = tempfile.mkdtemp(prefix="skivra-abuse-")
        port_file = os.path.join(self.dir, "port")

        def limit():
            if nofile:
                resource.setrlimit(resource.RLIMIT_NOFILE, nofile)

        self.process = subprocess.Popen(
            [binary, "--local", "--listen", "127.0.0.1:0", "--data", os.path.join(self.dir, "data"),
             "--port-file", port_file, *args],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=limit)
        for _ in range(2000):
            if os.path.exists(port_file):
                text = open(port_file).read()
                if text.endswith("\n"):
                    self.port = int(text)
                    return
            time.sleep(0.005)
        raise RuntimeError("no port file")

    def call(self, method, path, body=None, token=None, timeout=120):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data,
                                         method=method)
        request.add_header("Content-Type", "application/json")
        if token:
            request.add_header("Authorization", "Bearer " + token)
        try:
            with urllib.request.urlopen(request, timeout=timeout) as reply:
                return reply.status, dict(reply.headers), json.loads(reply.read() or b"null")
        except urllib.error.HTTPError as error:
            return error.code, dict(error.headers), json.loads(error.read() or b"null")

    def status(self, field):
        for line in open(f"/proc/{self.process.pid}/status"):
            if line.startswith(field + ":"):
                return line.split(":", 1)[1].strip()
        return "?"

    def cpu_seconds(self):
        fields = open(f"/proc/{self.process.pid}/stat").read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def terminate(self, limit=150):
        started = time.perf_counter()
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(limit)
            return time.perf_counter() - started
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def give_password(server):
    mailed = lambda: server.call("GET", "/dev/mailbox?email=" + EMAIL)[2]["data"]["code"]
    server.call("POST", "/api/auth/get-code", {"email": EMAIL})
    token = server.call("POST", "/api/auth/sign-in-with-code",
                        {"email": EMAIL, "code": mailed()})[2]["data"]["access_token"]
    server.call("POST", "/api/auth/get-reset-password-code", None, token)
    assert server.call("PUT", "/api/auth/password", {"code": mailed(), "new_password": PASSWORD},
                       token)[2]["code"] == 0


def real_sign_in(server):
    started = time.perf_counter()
    for attempt in range(1, 11):
        status, headers, reply = server.call("POST", "/api/auth/sign-in-with-password",
                                             {"email": EMAIL, "password": PASSWORD})
        if status != 503:
            return time.perf_counter() - started, attempt, reply.get("code")
        time.sleep(int(headers.get("Retry-After", "1")))
    return time.perf_counter() - started, attempt, None


def flood_socket(port, payload):
    sock = socket.socket()
    sock.bind(("127.0.0.2", 0))
    sock.connect(("127.0.0.1", port))
    if payload:
        sock.sendall(payload)
    return sock


def sign_in_bytes(email, password):
    body = json.dumps({"email": email, "password": password}).encode()
    return (b"POST /api/auth/sign-in-with-password HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            b"Connection: close\r\nContent-Type: application/json\r\nContent-Length: "
            + str(len(body)).encode() + b"\r\n\r\n" + body)


def hung_up_flood(binary):
    server = Server(binary, ["--workers", "2"])
    try:
        give_password(server)
        latency, attempts, code = real_sign_in(server)
        print(f"1. real sign-in on a quiet server: {latency:.3f} s, code {code}")
        for i in range(300):
            flood_socket(server.port, sign_in_bytes(f"nobody{i}@example.com", "guess")).close()
        latency, attempts, code = real_sign_in(server)
        print(f"1. real sign-in after 300 hung-up sign-ins: {latency:.3f} s, {attempts} attempt(s),"
              f" code {code}; peak memory {server.status('VmHWM')}")
    finally:
        server.close()


def big_password_flood(binary):
    server = Server(binary, ["--workers", "2"])
    try:
        print(f"2. memory at rest: {server.status('VmRSS')}", flush=True)
        password = "p" * 1_000_000
        socks = []
        for i in range(500):
            socks.append(flood_socket(server.port, sign_in_bytes(f"big{i}@example.com", password)))
        time.sleep(3)
        statuses = {}
        print(f"2. 500 waiting sign-ins with 1 MB passwords: peak memory {server.status('VmHWM')},"
              f" now {server.status('VmRSS')}", flush=True)
        stop = server.terminate()
        for sock in socks:
            sock.settimeout(0.2)
            try:
                line = sock.recv(64).split(b"\r\n", 1)[0].decode()
            except OSError:
                line = ""
            statuses[line or "(none before stop)"] = statuses.get(line or "(none before stop)", 0) + 1
            sock.close()
        print(f"   SIGTERM then: {'killed after 150 s' if stop is None else f'{stop:.3f} s'};"
              f" answers {statuses}")
    finally:
        server.close()


def stop_under_load(binary):
    server = Server(binary, ["--workers", "1"])
    try:
        socks = [flood_socket(server.port, sign_in_bytes(f"hung{i}@example.com", "guess"))
                 for i in range(300)]
        socks += [flood_socket(server.port, b"POST /api/auth/sign-in-with-password HTTP/1.1\r\n")
                  for _ in range(50)]
        time.sleep(0.3)
        stop = server.terminate()
        print("3. SIGTERM with a full queue and hung clients: "
              + ("killed after 150 s" if stop is None else f"{stop:.3f} s"))
        for sock in socks:
            sock.close()
    finally:
        server.close()


def out_of_descriptors(binary):
    knows_cap = b"--max-connections" in subprocess.run([binary, "--help"],
                                                       capture_output=True).stdout
    server = Server(binary, ["--max-connections", "1000"] if knows_cap else [], nofile=(40, 64))
    try:
        socks = [flood_socket(server.port, None) for _ in range(100)]
        time.sleep(0.5)
        before = server.cpu_seconds()
        time.sleep(2)
        used = server.cpu_seconds() - before
        for sock in socks:
            sock.close()
        asked = time.perf_counter()
        sock = socket.create_connection(("127.0.0.1", server.port))
        sock.sendall(b"GET /api/nope HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        sock.settimeout(10)
        try:
            answer = sock.recv(64).split(b"\r\n", 1)[0].decode()
        except OSError:
            answer = "(no answer in 10 s)"
        print(f"4. out of descriptors: CPU {used:.3f} s in 2 s; after the burst closed"
              f" '{answer}' in {time.perf_counter() - asked:.3f} s")
        sock.close()
    finally:
        server.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--only", type=int, nargs="*", default=[1, 2, 3, 4])
    args = parser.parse_args()
    steps = {1: hung_up_flood, 2: big_password_flood, 3: stop_under_load, 4: out_of_descriptors}
    for number in args.only:
        steps[number](args.binary)


if __name__ == "__main__":
    main()
