"""Runs the ZUQ emulator for tests: start on a free port, admin calls, signed requests, stop.

    with Emulator(buckets=["bucket"], keys=[("AKID", "SECRET")]) as emu:
        emu.put_object("bucket", "seed.bin", b"data")
        emu.fault("put", nth=1, status=503)
        response = emu.request("PUT", "bucket", "a b.txt", body=b"hello")
        ...

Standard library only. The signing here is written separately from the emulator's own, so that a
request signed here and accepted there checks both.
"""

import base64
import email.utils
import hashlib
import hmac
import http.client
import json
import socket
import tempfile
import unittest
from urllib.parse import quote

from emulator_launcher import (LISTENING, START_TIMEOUT, listening_port, spawn_emulator,
                               stop_process)

_UNRESERVED = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~")


def escape_key(key):
    """The client's escaping of an object key in the URL path."""
    raw = key.encode("utf-8") if isinstance(key, str) else key
    out = []
    for byte in raw:
        if byte in _UNRESERVED:
            out.append(chr(byte))
        elif byte == 0x20:
            out.append("+")
        else:
            out.append("%%%02X" % byte)
    return "".join(out)


def sign(secret, text):
    """Base64 of HMAC-SHA1 over `text` keyed with `secret`."""
    key = secret.encode("utf-8") if isinstance(secret, str) else secret
    data = text.encode("utf-8") if isinstance(text, str) else text
    return base64.b64encode(hmac.new(key, data, hashlib.sha1).digest()).decode("ascii")


def text_to_sign(method, headers, resource):
    """headers: dict name -> value of the request; resource: "/bucket/key[?sub]"."""
    lowered = {k.lower(): v for k, v in headers.items()}
    zuq = sorted((k, v) for k, v in lowered.items() if k.startswith("x-zuq-"))
    return "%s\n%s\n%s\n%s\n%s%s" % (
        method, lowered.get("content-md5", ""), lowered.get("content-type", ""),
        lowered.get("date", ""), "".join("%s:%s\n" % kv for kv in zuq), resource)


def http_date():
    return email.utils.formatdate(usegmt=True)


class Response:
    def __init__(self, status, reason, headers, body):
        self.status = status
        self.reason = reason
        self.headers = headers  # list of (name, value)
        self.body = body

    def header(self, name, default=None):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return default

    def header_values(self, name):
        return [v for k, v in self.headers if k.lower() == name.lower()]

    def error_code(self):
        return _element(self.body, "Code")

    def error_message(self):
        return _element(self.body, "Message")

    def element(self, name):
        return _element(self.body, name)

    def __repr__(self):
        return "<Response %d %r>" % (self.status, self.body[:300])


def _element(body, name):
    import xml.etree.ElementTree as ElementTree
    try:
        node = ElementTree.fromstring(body).find(name)
    except ElementTree.ParseError:
        return None
    return None if node is None else (node.text or "")


class EmulatorError(Exception):
    pass


class Emulator:
    """One emulator on a free loopback port. Usable as a context manager.

    launcher: "127.0.0.1:PORT" of an emulator launcher (emulator_launcher.py) to get the emulator
    from, as ZUQ_EMULATOR_LAUNCHER gives it; None starts it here as a child process."""

    def __init__(self, buckets=("bucket",), keys=(("AKID", "SECRET"),), cnames=(),
                 disabled_keys=(), domain="localhost", extra_args=(), start_timeout=20,
                 launcher=None):
        self.buckets = list(buckets)
        self.keys = list(keys)
        self.cnames = dict(cnames)
        self.disabled_keys = list(disabled_keys)
        self.domain = domain
        self.extra_args = list(extra_args)
        self.start_timeout = start_timeout
        self.launcher = launcher
        self.proc = None
        self.port = None
        self.host = "127.0.0.1"
        self._stderr = None
        self._stderr_text = ""
        self._held = None  # the connection to the launcher that holds the emulator

    # -- life cycle ----------------------------------------------------------------------------

    def arguments(self):
        """The emulator's options (besides --port 0)."""
        args = ["--domain", self.domain]
        args += [a for b in self.buckets for a in ("--bucket", b)]
        args += [a for k, s in self.keys for a in ("--key", "%s:%s" % (k, s))]
        args += [a for h, b in self.cnames.items() for a in ("--cname", "%s=%s" % (h, b))]
        args += [a for k in self.disabled_keys for a in ("--disabled-key", k)]
        return args + self.extra_args

    def start(self):
        if self.launcher is not None:
            return self._start_through_launcher()
        self._stderr = tempfile.TemporaryFile()
        self.proc = spawn_emulator(self.arguments(), stderr=self._stderr)
        port, line = listening_port(self.proc, self.start_timeout)
        if port is None:
            self.stop()
            raise EmulatorError("emulator did not start: %r %s" % (line, self.stderr_text()))
        self.host = line[len(LISTENING):].rpartition(":")[0]
        self.port = port
        return self

    def _start_through_launcher(self):
        host, _, port = self.launcher.rpartition(":")
        if host != "127.0.0.1" or not port.isdigit():
            raise EmulatorError("the emulator launcher is not given as 127.0.0.1:PORT: %r"
                                % self.launcher)
        # The launcher answers once the emulator is up, or gives up after its own time limit.
        timeout = max(self.start_timeout, START_TIMEOUT) + 10
        line = ""
        try:
            with socket.create_connection((host, int(port)), timeout=timeout) as sock:
                self._held = sock.makefile("rwb")  # keeps the connection: it holds the emulator
            self._held.write(json.dumps({"args": self.arguments()}).encode("utf-8") + b"\n")
            self._held.flush()
            line = self._held.readline().decode("utf-8", "replace").strip()
        except OSError as err:
            line = line or str(err)
        if not line.startswith("port "):
            self.stop()
            raise EmulatorError("emulator did not start: the launcher said %r" % line)
        self.port = int(line[len("port "):])
        return self

    def stop(self, timeout=10):
        """Ends the process with SIGTERM (SIGKILL if it lingers); returns its exit status. An
        emulator from a launcher is stopped by the launcher; then 0 once it says so."""
        if self._held is not None:
            return self._stop_through_launcher()
        if self.proc is None:
            return None
        status = stop_process(self.proc, timeout)
        self.proc = None
        self._stderr_text = self.stderr_text()
        self._stderr.close()
        self._stderr = None
        return status

    def _stop_through_launcher(self):
        held, self._held = self._held, None
        try:
            held.write(b"stop\n")
            held.flush()
            stopped = held.readline() == b"stopped\n"
        except OSError:
            stopped = False
        finally:
            held.close()
        return 0 if stopped else None

    def stderr_text(self):
        """What the emulator wrote to its standard error so far (nothing when a launcher
        started it)."""
        if self._stderr is None:
            return self._stderr_text
        self._stderr.seek(0)
        return self._stderr.read().decode("utf-8", "replace")

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- addresses -----------------------------------------------------------------------------

    @property
    def endpoint(self):
        """Virtual-host style endpoint: buckets become BUCKET.localhost:PORT."""
        return "%s:%d" % (self.domain, self.port)

    @property
    def ip_endpoint(self):
        """Path-style endpoint: /BUCKET/KEY on 127.0.0.1:PORT."""
        return "127.0.0.1:%d" % self.port

    def url(self, bucket, key):
        return "http://%s.%s/%s" % (bucket, self.endpoint, escape_key(key))

    # -- admin ---------------------------------------------------------------------------------

    def admin(self, method, route, query=None, body=None, expect=(200,), timeout=60):
        """One admin call; JSON bodies in and out. Raises EmulatorError on another status."""
        path = "/_admin/" + route
        if query:
            path += "?" + "&".join("%s=%s" % (k, quote(str(v), safe="")) for k, v in
                                   query.items())
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode("utf-8")
        conn = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            conn.request(method, path, body=body)
            response = conn.getresponse()
            data = response.read()
        finally:
            conn.close()
        if response.status not in expect:
            raise EmulatorError("%s %s -> %d %s" % (method, path, response.status, data[:200]))
        if response.getheader("Content-Type") == "application/json":
            return response.status, json.loads(data.decode("utf-8"))
        return response.status, data

    def reset(self):
        self.admin("POST", "reset")

    def fault(self, op, **spec):
        """Adds a fault rule (see README.md for the fields); returns its id."""
        return self.admin("POST", "fault", body=dict(spec, op=op))[1]["id"]

    def faults(self):
        return self.admin("GET", "faults")[1]

    def clear_faults(self):
        self.admin("DELETE", "faults")

    def objects(self, bucket):
        return self.admin("GET", "objects", {"bucket": bucket})[1]

    def object(self, bucket, key):
        """The stored bytes, or None when the key does not exist."""
        status, data = self.admin("GET", "object", {"bucket": bucket, "key": key},
                                  expect=(200, 404))
        return data if status == 200 else None

    def put_object(self, bucket, key, data, appendable=False, public=False, content_type=None):
        query = {"bucket": bucket, "key": key}
        if appendable:
            query["appendable"] = 1
        if public:
            query["public"] = 1
        if content_type:
            query["content_type"] = content_type
        return self.admin("PUT", "object", query, body=data)[1]

    def delete_object(self, bucket, key):
        self.admin("DELETE", "object", {"bucket": bucket, "key": key}, expect=(200, 404))

    def uploads(self, bucket):
        return self.admin("GET", "uploads", {"bucket": bucket})[1]

    def requests(self, since=0):
        return self.admin("GET", "requests", {"since": since})[1]

    def clear_requests(self):
        self.admin("DELETE", "requests")

    def handshake_failures(self):
        """Texts of the TLS handshakes that failed (with --tls), oldest first."""
        return self.admin("GET", "handshakes")[1]

    def add_bucket(self, name, elsewhere=None):
        spec = {"name": name}
        if elsewhere:
            spec["elsewhere"] = elsewhere
        self.admin("POST", "bucket", body=spec)

    def set_clock_offset(self, seconds):
        self.admin("POST", "clock", body={"offset": seconds})

    # -- signed requests -----------------------------------------------------------------------

    def request(self, method, bucket="", key="", query="", body=None, headers=None,
                key_id=None, secret=None, style="vhost", host=None, chunked=False,
                signed=True, content_md5=None, timeout=30, expect_continue=False,
                tls_context=None):
        """Sends one request the way the storage client does and returns a Response.

        style: "vhost" (BUCKET.localhost:PORT, /KEY), "path" (127.0.0.1:PORT, /BUCKET/KEY) or
        "cname" (Host `host`, /KEY). content_md5: None computes it for a body, False leaves it
        out, a text is sent as given. The canonical resource is always /BUCKET/KEY[?query]."""
        key_id = self.keys[0][0] if key_id is None else key_id
        secret = self.keys[0][1] if secret is None else secret
        if style == "vhost":
            wire_host = "%s.%s" % (bucket, self.endpoint) if bucket else self.endpoint
            path = "/" + escape_key(key)
        elif style == "path":
            wire_host = self.ip_endpoint
            path = "/%s/%s" % (bucket, escape_key(key)) if bucket else "/"
        else:
            wire_host = host
            path = "/" + escape_key(key)
        if host is not None:
            wire_host = host
        target = path + ("?" + query if query else "")
        sent = {"Date": http_date()}
        if body is not None and content_md5 is not False:
            sent["Content-MD5"] = content_md5 or base64.b64encode(
                hashlib.md5(body).digest()).decode()
        sent.update(headers or {})
        if signed:
            if bucket:
                resource = "/%s/%s" % (bucket, key)
            else:
                resource = "/"
            if query:
                resource += "?" + query
            sent["Authorization"] = "ZUQ %s:%s" % (key_id, sign(secret, text_to_sign(
                method, sent, resource)))
        return self.raw_request(method, target, wire_host, sent, body, chunked=chunked,
                                timeout=timeout, expect_continue=expect_continue,
                                tls_context=tls_context)

    def raw_request(self, method, target, host, headers, body=None, chunked=False, timeout=30,
                    expect_continue=False, tls_context=None):
        """tls_context: an ssl.SSLContext to speak TLS with (the emulator runs with --tls); the
        certificate is checked against the name in `host`."""
        if tls_context is None:
            conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        else:
            conn = _TlsConnection(host.rpartition(":")[0] if ":" in host else host, self.port,
                                  timeout=timeout, context=tls_context)
        try:
            conn.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
            conn.putheader("Host", host)
            for name, value in headers.items():
                conn.putheader(name, value)
            if body is not None and chunked:
                conn.putheader("Transfer-Encoding", "chunked")
            elif body is not None:
                conn.putheader("Content-Length", str(len(body)))
            if expect_continue:
                conn.putheader("Expect", "100-continue")
            conn.endheaders()
            if body is not None and not expect_continue:
                send_body(conn, body, chunked)
            elif body is not None:
                # Wait for 100 Continue or a final answer before sending anything.
                conn.sock.settimeout(timeout)
                first = conn.sock.recv(25, socket.MSG_PEEK)
                if first.startswith(b"HTTP/1.1 100"):
                    conn.sock.recv(len(b"HTTP/1.1 100 Continue\r\n\r\n"))
                    send_body(conn, body, chunked)
            response = conn.getresponse()
            data = response.read()
            return Response(response.status, response.reason, response.getheaders(), data)
        finally:
            conn.close()


class _TlsConnection(http.client.HTTPSConnection):
    """TLS to the emulator on loopback, verifying the certificate for `server_name`."""

    def __init__(self, server_name, port, timeout, context):
        super().__init__(server_name, port, timeout=timeout, context=context)
        self.server_name = server_name

    def connect(self):
        sock = socket.create_connection(("127.0.0.1", self.port), self.timeout)
        self.sock = self._context.wrap_socket(sock, server_hostname=self.server_name)


def send_body(conn, body, chunked):
    if not chunked:
        conn.send(body)
        return
    step = max(len(body) // 3, 1)
    for start in range(0, len(body), step):
        piece = body[start:start + step]
        conn.send(b"%x\r\n%s\r\n" % (len(piece), piece))
    conn.send(b"0\r\n\r\n")


class EmulatorTestCase(unittest.TestCase):
    """One emulator per test class, reset before each test."""

    emulator_options = {}
    emulator_class = Emulator  # or a subclass that gets its emulators elsewhere

    @classmethod
    def setUpClass(cls):
        cls.emu = cls.emulator_class(**cls.emulator_options).start()

    @classmethod
    def tearDownClass(cls):
        cls.emu.stop()

    def setUp(self):
        self.emu.reset()

    def assertServiceError(self, response, status, code, message_part=None):
        """The answer is the service's error document with this status and code."""
        self.assertEqual(response.status, status, response)
        self.assertEqual(response.error_code(), code, response)
        if message_part is not None:
            self.assertIn(message_part, response.error_message())
        request_id = response.header("X-Zuq-Request-Id")
        self.assertTrue(request_id)
        self.assertEqual(response.element("RequestId"), request_id)
        self.assertTrue(response.element("HostId"))
        self.assertEqual(response.header("Server"), "VexmorZUQ")
