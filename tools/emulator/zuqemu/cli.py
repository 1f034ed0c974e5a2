"""The command line: options into a Config, the servers started on 127.0.0.1 (and ::1 on the
same port), the "listening" line, and a clean stop on SIGTERM or SIGINT. Bad option values end
the process with status 2.
"""

import argparse
import signal
import ssl
import sys
import threading

from .admin import Admin
from .faults import FaultBook
from .request_log import RequestLog
from .server import Server, Server6
from .service import Handler
from .store import BLOCK, BucketState, Store

DEFAULT_MAX_SKEW = 900  # seconds a request's Date may be off the emulator's clock
DEFAULT_MIN_PART_SIZE = 102400  # every part but the last must be at least this large


class Config:
    def __init__(self, args):
        self.domain = args.domain.lower()
        self.keys = {}
        for item in args.key:
            key_id, sep, secret = item.partition(":")
            if not sep:
                raise ValueError("--key takes ID:SECRET")
            self.keys[key_id] = secret
        self.cnames = {}
        for item in args.cname:
            host, sep, bucket = item.partition("=")
            if not sep or not host or not bucket:
                raise ValueError("--cname takes HOST=BUCKET")
            self.cnames[host.lower()] = bucket
        self.disabled_keys = set(args.disabled_key)
        self.denied = set()
        for item in args.deny:
            key_id, _, bucket = item.partition(":")
            self.denied.add((key_id, bucket or "*"))
        self.max_skew = args.max_skew
        self.min_part_size = args.min_part_size
        self.verbose = args.verbose
        self.digest_only = args.digest_only
        self.buckets = []
        for item in args.bucket:
            name, _, elsewhere = item.partition("@")
            self.buckets.append(BucketState(name, elsewhere or None))


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Local ZUQ-compatible storage service.")
    parser.add_argument("--port", type=int, default=0, help="port to listen on; 0 picks one")
    parser.add_argument("--host", default="127.0.0.1", help="address to bind (default 127.0.0.1)")
    parser.add_argument("--domain", default="localhost",
                        help="service domain: buckets are addressed as BUCKET.DOMAIN")
    parser.add_argument("--bucket", action="append", default=[],
                        help="bucket NAME, or NAME@ENDPOINT for a bucket that lives elsewhere")
    parser.add_argument("--key", action="append", default=[], help="access key ID:SECRET")
    parser.add_argument("--cname", action="append", default=[],
                        help="HOST=BUCKET: a custom domain bound to a bucket")
    parser.add_argument("--disabled-key", action="append", default=[],
                        help="access key ID whose account is disabled")
    parser.add_argument("--deny", action="append", default=[],
                        help="ID:BUCKET (or ID) that is refused with AccessDenied")
    parser.add_argument("--max-skew", type=float, default=DEFAULT_MAX_SKEW,
                        help="seconds a request's Date may differ from the clock")
    parser.add_argument("--min-part-size", type=int, default=DEFAULT_MIN_PART_SIZE,
                        help="smallest size of a multipart part other than the last")
    parser.add_argument("--no-ipv6", action="store_true",
                        help="do not also listen on ::1 (only with the default host)")
    parser.add_argument("--prefault", type=int, default=0, metavar="MIB",
                        help="fault in this much memory at start (steadier benchmarks)")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"),
                        help="also answer TLS on the same port, with this certificate chain "
                             "and key (PEM files)")
    parser.add_argument("--digest-only", action="store_true",
                        help="keep only each body's length and MD5; objects serve a "
                             "reproducible pattern (bodies larger than memory)")
    parser.add_argument("--verbose", action="store_true", help="log requests to stderr")
    return parser.parse_args(argv)


def keep_freed_memory(prefault_mib):
    """Stored bodies are many 1 MiB blocks. Fresh pages are costly to fault in, so freed blocks
    stay in one malloc arena for reuse instead of going back to the system; `prefault_mib` MiB
    are faulted in up front. glibc only; elsewhere this does nothing."""
    try:
        import ctypes
        libc = ctypes.CDLL("libc.so.6")
    except OSError:
        return
    m_trim_threshold, m_mmap_threshold, m_arena_max = -1, -3, -8
    libc.mallopt(m_arena_max, 1)
    libc.mallopt(m_mmap_threshold, 32 << 20)
    libc.mallopt(m_trim_threshold, (1 << 31) - 1)  # an int: the largest it takes
    blocks = [bytearray(BLOCK) for _ in range(prefault_mib)]
    del blocks


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        config = Config(args)
    except ValueError as err:
        sys.stderr.write("zuq emulator: %s\n" % err)
        return 2
    tls_context = None
    if args.tls:
        try:
            tls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            tls_context.load_cert_chain(args.tls[0], args.tls[1])
        except (OSError, ssl.SSLError) as err:
            sys.stderr.write("zuq emulator: --tls: %s\n" % err)
            return 2
    keep_freed_memory(args.prefault)
    store, faults, log, clock = Store(config.buckets), FaultBook(), RequestLog(), {"offset": 0.0}
    servers = [Server((args.host, args.port), Handler)]
    port = servers[0].server_address[1]
    if args.host == "127.0.0.1" and not args.no_ipv6:
        try:  # *.localhost may resolve to ::1 first; answer there too when the port is free
            servers.append(Server6(("::1", port), Handler))
        except OSError:
            pass
    for server in servers:
        server.attach(config, store, faults, log, Admin, clock)
        server.tls_context = tls_context

    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())
    threads = [threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.2},
                                daemon=True) for s in servers]
    for thread in threads:
        thread.start()
    shown = "[%s]" % args.host if ":" in args.host else args.host
    sys.stdout.write("ZUQ emulator listening on %s:%d\n" % (shown, port))
    sys.stdout.flush()
    while not stop.wait(0.5):
        pass
    faults.clear()  # wakes requests held without an answer
    for server in servers:
        server.shutdown()
        server.server_close()
    return 0
