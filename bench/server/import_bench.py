#!/usr/bin/env python3
"""skivra-server file import figures: wall time from upload to transcript for
a long mp3 of flite speech (pre-sign, PUT, confirm, order, transcription job),
the latency of other requests (POST /api/auth/me) while the import runs
(p50/p99/max), and the server's peak resident memory. Prints figures; asserts
nothing. Needs flite and ffmpeg.

Usage: bench/server/import_bench.py [path/to/skivra-server] [--minutes N]
"""

import argparse
import http.client
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import ROOT, Server, call, sign_in  # noqa: E402

SENTENCES = [
    ("slt", "the quick brown fox jumps over the lazy dog"),
    ("rms", "we will meet again next week to plan the budget"),
    ("awb", "please send the report to the whole team before friday"),
    ("slt", "the weather was cold and the roads were covered with snow"),
]


def make_fixture(folder, minutes):
    parts = []
    for i, (voice, text) in enumerate(SENTENCES):
        spoken = os.path.join(folder, f"s{i}.wav")
        subprocess.run(["flite", "-voice", voice, "-t", text, "-o", spoken], check=True)
        padded = os.path.join(folder, f"p{i}.wav")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", spoken, "-ar", "16000", "-ac",
                        "1", "-af", "apad=pad_dur=1.5", padded], check=True)
        parts.append(padded)
    listing = os.path.join(folder, "cycle.txt")
    with open(listing, "w") as out:
        for part in parts:
            out.write(f"file '{part}'\n")
    cycle = os.path.join(folder, "cycle.wav")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "concat", "-safe", "0", "-i",
                    listing, cycle], check=True)
    mp3 = os.path.join(folder, "long.mp3")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-stream_loop", "-1", "-i", cycle, "-t",
                    str(minutes * 60), "-c:a", "libmp3lame", "-b:a", "64k", mp3], check=True)
    return mp3


def authed(connection, method, path, token, body=None, headers=None):
    all_headers = {"Authorization": "Bearer " + token}
    all_headers.update(headers or {})
    connection.request(method, path, body if body is not None else "", all_headers)
    response = connection.getresponse()
    return response.status, response.read()


class LatencyProbe(threading.Thread):
    """Sends POST /api/auth/me one after another and keeps the times."""

    def __init__(self, port, token):
        super().__init__(daemon=True)
        self.port, self.token = port, token
        self.samples_ms = []
        self.stopping = threading.Event()

    def run(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        while not self.stopping.is_set():
            started = time.perf_counter()
            authed(connection, "POST", "/api/auth/me", self.token, "{}",
                   {"Content-Type": "application/json"})
            self.samples_ms.append((time.perf_counter() - started) * 1000)
            time.sleep(0.02)


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?",
                        default=os.path.join(ROOT, "out/release/server/skivra-server"))
    parser.add_argument("--minutes", type=float, default=10)
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="skivra-import-bench-")
    try:
        mp3 = make_fixture(folder, args.minutes)
        data = os.path.join(folder, "data")
        os.mkdir(data, 0o700)
        server = Server(args.binary, data)
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=600)
        token = sign_in(connection, "import@bench.example")
        rest_kib = server.memory_kib()["VmRSS"]
        body = open(mp3, "rb").read()

        probe = LatencyProbe(server.port, token)
        probe.start()
        started = time.perf_counter()
        query = urllib.parse.urlencode(
            {"filename": "long.mp3", "content_type": "audio/mpeg", "size": len(body)})
        _, reply = authed(connection, "GET", "/api/audio/upload/pre-sign?" + query, token)
        signed = json.loads(reply)["data"]
        target = signed["upload_url"].split(str(server.port), 1)[1]
        status, _ = authed(connection, "PUT", target, token, body, {"Content-Type": "audio/mpeg"})
        uploaded = time.perf_counter()
        _, reply = authed(connection, "POST", "/api/audio/upload/confirm", token,
                          json.dumps({"token": signed["token"]}),
                          {"Content-Type": "application/json"})
        seconds = json.loads(reply)["data"]["seconds"]
        confirmed = time.perf_counter()
        _, reply = authed(connection, "POST", "/api/trade/create", token,
                          json.dumps({"tokens": [signed["token"]], "language": "en",
                                      "speaker_recognition": 1}),
                          {"Content-Type": "application/json"})
        meeting = json.loads(reply)["data"]["files"][0]
        state = ""
        peak_kib = 0
        while state not in ("done", "failed"):
            time.sleep(1)
            _, reply = authed(connection, "GET", "/api/audio/batch-status?tokens=" + meeting, token)
            state = json.loads(reply)["data"]["files"][0]["state"]
            peak_kib = max(peak_kib, server.memory_kib()["VmHWM"])
        finished = time.perf_counter()
        probe.stopping.set()
        probe.join()
        server.stop()

        samples = probe.samples_ms
        print(f"file: {seconds:.1f} s of mp3, {len(body) / 1048576:.1f} MiB; PUT status {status}")
        print(f"upload (PUT) {uploaded - started:.2f} s, confirm (measure) "
              f"{confirmed - uploaded:.2f} s, order to transcript {finished - confirmed:.1f} s")
        print(f"upload to transcript: {finished - started:.1f} s wall "
              f"(real-time factor {(finished - started) / seconds:.3f}); job {state}")
        print(f"POST /api/auth/me meanwhile: {len(samples)} requests, p50 "
              f"{statistics.median(samples):.1f} ms, p99 {percentile(samples, 0.99):.1f} ms, "
              f"max {max(samples):.1f} ms")
        print(f"server memory: {rest_kib / 1024:.0f} MiB at rest, peak {peak_kib / 1024:.0f} MiB")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
