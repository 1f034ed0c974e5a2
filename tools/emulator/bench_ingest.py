#!/usr/bin/env python3
"""Measures how fast the emulator takes in a signed `curl -T` upload, next to the same upload
into a socket that only discards what it reads (the ceiling curl itself sets on this machine).

    python3 tools/emulator/bench_ingest.py [--size-mib 256] [--runs 3]
"""

import argparse
import base64
import hashlib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

from emulator_harness import Emulator, http_date, sign, text_to_sign


def curl_put(url, path, headers):
    cmd = ["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code} %{time_total}", "-T", path]
    for name, value in headers.items():
        cmd += ["-H", "%s: %s" % (name, value)]
    started = time.monotonic()
    out = subprocess.run(cmd + [url], capture_output=True, check=True, text=True).stdout
    elapsed = time.monotonic() - started
    status, _, _ = out.partition(" ")
    return status, elapsed


def cpu_and_faults(pid):
    """(user plus system CPU seconds, minor page faults) of a process (Linux), or None."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            fields = stat.read().rpartition(")")[2].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK"), int(fields[7])
    except (OSError, ValueError, IndexError):
        return None


def discard_server():
    """A socket that answers 100 Continue, reads the body into one reused buffer, answers 200."""
    listener = socket.create_server(("127.0.0.1", 0))

    def serve():
        while True:
            conn, _ = listener.accept()
            with conn:
                head = b""
                while b"\r\n\r\n" not in head:
                    head += conn.recv(65536)
                head, _, rest = head.partition(b"\r\n\r\n")
                length = int([line.split(b":")[1] for line in head.split(b"\r\n")
                              if line.lower().startswith(b"content-length")][0])
                if b"100-continue" in head.lower():
                    conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
                buffer = bytearray(1 << 20)
                received = len(rest)
                while received < length:
                    count = conn.recv_into(buffer)
                    if not count:
                        break
                    received += count
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")

    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    if not shutil.which("curl"):
        sys.exit("curl is needed")
    size = args.size_mib << 20
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "body.bin")
        with open(path, "wb") as out:
            for _ in range(args.size_mib):
                out.write(os.urandom(1 << 20))
        with open(path, "rb") as src:
            digest = hashlib.md5()
            for block in iter(lambda: src.read(1 << 20), b""):
                digest.update(block)
        content_md5 = base64.b64encode(digest.digest()).decode()

        sink_port = discard_server()
        for run in range(args.runs):
            status, elapsed = curl_put("http://127.0.0.1:%d/x" % sink_port, path, {})
            print("discarding socket  run %d: %s %6.0f MB/s" % (run + 1, status,
                                                                 size / 1e6 / elapsed))

        # Room for the stored object and the one it replaces, faulted in before timing.
        with Emulator(extra_args=["--prefault", str(2 * args.size_mib + 64)],
                      start_timeout=120) as emu:
            for run in range(args.runs):
                date = http_date()
                headers = {"Date": date, "Content-MD5": content_md5}
                headers["Authorization"] = "ZUQ AKID:" + sign("SECRET", text_to_sign(
                    "PUT", headers, "/bucket/body.bin"))
                before = cpu_and_faults(emu.proc.pid)
                status, elapsed = curl_put("http://bucket.%s/body.bin" % emu.endpoint, path,
                                           headers)
                after = cpu_and_faults(emu.proc.pid)
                cpu = ""
                if before is not None and after is not None:
                    cpu = "  (emulator CPU %.2f s, %d page faults)" % (after[0] - before[0],
                                                                       after[1] - before[1])
                print("emulator (signed)  run %d: %s %6.0f MB/s%s" % (
                    run + 1, status, size / 1e6 / elapsed, cpu))
            stored = emu.objects("bucket")[0]
            assert stored["size"] == size and stored["md5"] == digest.hexdigest()


if __name__ == "__main__":
    main()
