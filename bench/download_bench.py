#!/usr/bin/env python3
"""Downloads one large object from the emulator with zuqprobe, by object name and by URL, next to
`curl -o` of the same URL in the same run, and reports wall time and peak resident memory of each.

    python3 bench/download_bench.py --zuqprobe build/src/zuqprobe/zuqprobe [--size-mib 256]
                                    [--runs 3]

The three downloads take turns within each round, each round starting with another one, so that
they meet the same machine. A zuqprobe run also does its network checks (the stand-in commands of
tests/fakes/bin; nothing leaves the machine) and writes its log, so every command is also run for a
1-byte object: "fixed" is that run's wall time and "net" the wall time less it, the figure to
compare with curl. "transfer" is the time the probe itself reports for a download by name (the
GetObjectToFile call); for a download by URL the probe reports only the time until the answer's
head. Every file written is checked for its size and MD5 against the object. Peak RSS is taken
with GNU time, so that it is the command's own.
"""

import argparse
import hashlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "emulator"))
from emulator_harness import Emulator  # noqa: E402  (path set just above)

BUCKET = "bench-bucket"
KEY_ID = "BenchKeyId"
SECRET = "BenchSecretNotShown"
OBJECT = "big.bin"
TINY = "tiny.bin"  # measures what a run costs besides the transfer


def gnu_time():
    """GNU time, which reports the peak RSS of the command alone (the rusage that wait4 gives this
    process would start from this Python process's own size, inherited through fork), or None."""
    path = shutil.which("time") or "/usr/bin/time"
    try:
        version = subprocess.run([path, "--version"], capture_output=True, text=True)
    except OSError:
        return None
    return path if "GNU" in version.stdout + version.stderr else None


def run_measured(cmd, cwd, env, timer):
    """Runs cmd; returns (exit status, wall seconds, peak RSS in KiB or None, standard output)."""
    with tempfile.NamedTemporaryFile() as rss, tempfile.TemporaryFile() as out:
        if timer:
            cmd = [timer, "-f", "%M", "-o", rss.name] + cmd
        started = time.monotonic()
        status = subprocess.run(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT).returncode
        elapsed = time.monotonic() - started
        out.seek(0)
        peak = int(rss.read().split()[-1]) if timer else None
        return status, elapsed, peak, out.read().decode("utf-8", "replace")


def file_md5(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def seconds_of(text):
    """The probe's duration text ("1.5s", "850.1ms", "2m0.25s") in seconds."""
    units = {"h": 3600, "m": 60, "s": 1, "ms": 1e-3, "µs": 1e-6, "ns": 1e-9}
    return sum(float(n) * units[u] for n, u in re.findall(r"([0-9.]+)(h|ms|µs|ns|m|s)", text))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zuqprobe", default=os.environ.get("ZUQPROBE", ""),
                        help="the built zuqprobe binary")
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    args.zuqprobe = os.path.abspath(args.zuqprobe) if args.zuqprobe else ""
    if not args.zuqprobe or not os.access(args.zuqprobe, os.X_OK):
        parser.error("--zuqprobe must name the built binary")
    timer = gnu_time()
    curl = shutil.which("curl")
    if curl is None:
        parser.error("curl is not installed")

    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    env["PATH"] = os.path.join(SOURCE_DIR, "tests", "fakes", "bin") + os.pathsep + env["PATH"]
    env["LC_ALL"] = "C.UTF-8"

    size = args.size_mib << 20
    work = tempfile.mkdtemp(prefix="zuq-download-bench-")
    emulator = Emulator(buckets=[BUCKET], keys=[(KEY_ID, SECRET)],
                        extra_args=["--prefault", str(args.size_mib + 64)]).start()
    try:
        block = os.urandom(1 << 20)
        data = b"".join(block[i:] + block[:i] for i in range(args.size_mib))
        want_md5 = hashlib.md5(data).hexdigest()
        emulator.put_object(BUCKET, OBJECT, data, public=True)
        del data
        emulator.put_object(BUCKET, TINY, b"x", public=True)
        endpoint = "http://" + emulator.endpoint

        def url(key):
            return "http://%s.%s/%s" % (BUCKET, emulator.endpoint, key)

        out_path = os.path.join(work, "out.bin")
        kinds = {
            "curl -o": lambda key: [curl, "-sS", "-f", "-o", out_path, url(key)],
            "zuqprobe by name": lambda key: [
                args.zuqprobe, "--download", "-i", KEY_ID, "-k", SECRET, "-p", endpoint,
                "-b", BUCKET, "-o", key, "-t", out_path, "-a", "127.0.0.1"],
            "zuqprobe by URL": lambda key: [
                args.zuqprobe, "--download", "-f", url(key), "-t", out_path, "-a", "127.0.0.1"],
        }

        def run(name, key):
            if os.path.exists(out_path):
                os.remove(out_path)
            status, wall, rss, out = run_measured(kinds[name](key), work, env, timer)
            if status != 0 or "文件下载失败" in out or SECRET in out:
                sys.exit("%s of %s failed (status %d):\n%s" % (name, key, status, out))
            for log in os.listdir(work):
                if log.startswith("logZuqProbe"):
                    os.remove(os.path.join(work, log))
            return wall, rss, out

        results = {name: {"wall": [], "fixed": [], "rss": [], "transfer": []} for name in kinds}
        names = list(kinds)
        for round_no in range(args.runs):
            # Each round starts with another kind, so that no kind always follows the same one.
            for name in names[round_no % 3:] + names[:round_no % 3]:
                r = results[name]
                fixed, _, _ = run(name, TINY)
                wall, rss, out = run(name, OBJECT)
                if os.path.getsize(out_path) != size or file_md5(out_path) != want_md5:
                    sys.exit("%s wrote a file that is not the object" % name)
                r["wall"].append(wall)
                r["fixed"].append(fixed)
                r["rss"].append(rss)
                m = re.search(r"下载文件时间：(\S+)", out)
                if m and name.endswith("by name"):
                    r["transfer"].append(seconds_of(m.group(1)))

        def net(r):
            return statistics.median(w - f for w, f in zip(r["wall"], r["fixed"]))

        def best(r):
            return min(w - f for w, f in zip(r["wall"], r["fixed"]))

        curl_net = net(results["curl -o"])
        print("object: %d MiB, %d rounds, medians; fixed = the same run for a 1-byte object, "
              "net = wall - fixed" % (args.size_mib, args.runs))
        print("%-18s %8s %8s %8s %9s %10s %11s %13s" % (
            "", "wall s", "fixed s", "net s", "vs curl", "best net", "transfer s", "peak RSS MiB"))
        for name, r in results.items():
            transfer = "%.3f" % statistics.median(r["transfer"]) if r["transfer"] else "-"
            rss = "%.1f" % (max(r["rss"]) / 1024) if timer else "-"
            print("%-18s %8.3f %8.3f %8.3f %+8.1f%% %10.3f %11s %13s" % (
                name, statistics.median(r["wall"]), statistics.median(r["fixed"]), net(r),
                (net(r) / curl_net - 1) * 100, best(r), transfer, rss))
        if not timer:
            print("peak RSS needs GNU time (package \"time\")")
    finally:
        emulator.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
