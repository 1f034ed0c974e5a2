"""Starts emulators on request, for test programs that cannot start a Linux process themselves
(the Windows tests under Wine reach this launcher, and the emulators it starts, on loopback).

    emulator_launcher.py [--port N]

Prints "ZUQ emulator launcher listening on 127.0.0.1:PORT" once it accepts connections. Each
connection holds one emulator:

    client:   {"args": ["--bucket", "b", "--key", "ID:SECRET"]}\\n
    launcher: port 40123\\n          (or: error TEXT\\n, and the connection closes)
    client:   stop\\n               (or closes the connection)
    launcher: stopped\\n

The emulator runs as zuq_emulator.py --port 0 plus the given arguments (--host is refused: it
stays on loopback), and stops when its connection says "stop" or goes away, so an emulator never
outlives the test program that asked for it. SIGTERM or SIGINT stops the launcher and every
emulator it started. Standard library only.
"""

import argparse
import json
import os
import queue
import signal
import socketserver
import subprocess
import sys
import threading

EMULATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "zuq_emulator.py")
START_TIMEOUT = 30
LISTENING = "ZUQ emulator listening on "


class Children:
    """The emulators running now, so that all of them can be stopped on the way out."""

    def __init__(self):
        self._lock = threading.Lock()
        self._procs = set()
        self._closed = False

    def start(self, args):
        """Starts one emulator; returns (process, port) or raises RuntimeError."""
        with self._lock:
            if self._closed:
                raise RuntimeError("the launcher is stopping")
            proc = spawn_emulator(args)
            self._procs.add(proc)
        port, line = listening_port(proc, START_TIMEOUT)
        if port is None:
            self.stop(proc)
            raise RuntimeError("emulator did not come up (first line: %r)" % line)
        return proc, port

    def stop(self, proc):
        with self._lock:
            self._procs.discard(proc)
        stop_process(proc)

    def stop_all(self):
        with self._lock:
            self._closed = True
            procs, self._procs = self._procs, set()
        for proc in procs:
            stop_process(proc)


def spawn_emulator(args, stderr=None):
    """Starts zuq_emulator.py --port 0 with `args`; read its port with listening_port."""
    return subprocess.Popen([sys.executable, EMULATOR, "--port", "0"] + list(args),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=stderr)


def listening_port(proc, timeout):
    """(port, first line) once the emulator says where it listens; (None, first line) when it
    says something else or nothing within `timeout` seconds. Its standard output is closed
    after that line: nothing else comes there."""
    lines = queue.Queue()
    threading.Thread(target=lambda: lines.put(proc.stdout.readline()), daemon=True).start()
    try:
        line = lines.get(timeout=timeout).decode("utf-8", "replace").strip()
    except queue.Empty:
        line = ""
    proc.stdout.close()
    if not line.startswith(LISTENING):
        return None, line
    return int(line.rpartition(":")[2]), line


def stop_process(proc, timeout=10):
    """Ends the process with SIGTERM (SIGKILL if it lingers); returns its exit status."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    return proc.returncode


def parse_request(line):
    """The emulator's arguments from a request line; raises ValueError."""
    try:
        request = json.loads(line.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as err:
        raise ValueError("not a JSON request: %s" % err) from None
    args = request.get("args") if isinstance(request, dict) else None
    if not isinstance(args, list) or not all(isinstance(a, str) for a in args):
        raise ValueError('the request needs "args", a list of texts')
    # Its emulators stay on loopback: no address of the asker's choosing (nor an abbreviation).
    for arg in args:
        option = arg.split("=", 1)[0]
        if len(option) >= 4 and "--host".startswith(option):
            raise ValueError("the emulators listen on loopback only; %s is refused" % arg)
    return args


class Connection(socketserver.StreamRequestHandler):
    def handle(self):
        children = self.server.children
        try:
            args = parse_request(self.rfile.readline())
            proc, port = children.start(args)
        except (ValueError, RuntimeError, OSError) as err:
            self.wfile.write(("error %s\n" % err).encode("utf-8"))
            return
        try:
            self.wfile.write(b"port %d\n" % port)
            # Anything but more input ends the emulator: "stop", end of stream, a reset.
            self.rfile.readline()
        except OSError:
            pass
        finally:
            children.stop(proc)
        try:
            self.wfile.write(b"stopped\n")
        except OSError:
            pass


class Launcher(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port):
        super().__init__(("127.0.0.1", port), Connection)
        self.children = Children()


def main(argv=None):
    parser = argparse.ArgumentParser(description="Starts ZUQ emulators on request.")
    parser.add_argument("--port", type=int, default=0, help="port to listen on; 0 picks one")
    args = parser.parse_args(argv)
    launcher = Launcher(args.port)
    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())
    thread = threading.Thread(target=launcher.serve_forever, kwargs={"poll_interval": 0.2},
                              daemon=True)
    thread.start()
    sys.stdout.write("ZUQ emulator launcher listening on 127.0.0.1:%d\n"
                     % launcher.server_address[1])
    sys.stdout.flush()
    while not stop.wait(0.5):
        pass
    launcher.shutdown()
    launcher.children.stop_all()
    launcher.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
