"""A local ZUQ-compatible storage service for tests, demos and benchmarks.

Serves the object and multipart requests of the storage client over HTTP/1.1 on loopback:
virtual-host, path-style and CNAME addressing, signature and Content-MD5 checks, the service's
XML error documents, and fault injection through a JSON admin interface under /_admin/.
Objects live in memory as lists of large blocks, so big bodies are neither joined nor copied.

Standard library only. Run `zuq_emulator.py --help` for the options; README.md beside this file
describes the admin interface.
"""

import argparse
import base64
import binascii
import email.utils
import hashlib
import hmac
import ipaddress
import json
import queue
import re
import signal
import socket
import ssl
import struct
import sys
import threading
import time
import traceback
import uuid
import xml.etree.ElementTree as ElementTree
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from socketserver import TCPServer
from urllib.parse import parse_qs, quote, unquote_plus, unquote_to_bytes
from xml.sax.saxutils import escape as xml_escape

SERVER_NAME = "VexmorZUQ"
BLOCK = 1 << 20  # bodies move in blocks of this size
DEFAULT_MAX_SKEW = 900  # seconds a request's Date may be off the emulator's clock
DEFAULT_MIN_PART_SIZE = 102400  # every part but the last must be at least this large
MAX_COMPLETE_BODY = 16 << 20
MAX_LOGGED_REQUESTS = 20000

# ---------------------------------------------------------------------------------------------
# Error codes: code -> (HTTP status, message).

ERRORS = {
    "AccessDenied": (403, "AccessDenied"),
    "AccessDeniedRead": (403, "You do not have read permission on this object."),
    "WrongEndpoint": (403, "The bucket you are attempting to access must be addressed using the "
                      "specified endpoint. Please send all future requests to this endpoint."),
    "MissingDate": (403, "ZUQ authentication requires a valid Date."),
    "BadDigest": (400, "The Content-MD5 you specified did not match what we received."),
    "EntityTooSmall": (400, "Your proposed upload is smaller than the minimum allowed size."),
    "IncompleteBody": (400, "You did not provide the number of bytes specified by the "
                       "Content-Length HTTP header."),
    "InternalError": (500, "We encountered an internal error. Please try again."),
    "InvalidAccessKeyId": (403, "The ZUQ Access Key Id you provided does not exist in our "
                           "records."),
    "InvalidArgument": (400, "Invalid Argument."),
    "InvalidBucketName": (400, "The specified bucket is not valid."),
    "InvalidDigest": (400, "The Content-MD5 you specified was invalid."),
    "InvalidObjectName": (400, "The specified object is not valid."),
    "InvalidPart": (400, "One or more of the specified parts could not be found or the specified "
                    "entity tag might not have matched the part's entity tag."),
    "InvalidPartOrder": (400, "The list of parts was not in ascending order. The parts list must "
                         "be specified in order by part number."),
    "MalformedXML": (400, "The XML you provided was not well-formed or did not validate against "
                     "our published schema."),
    "MethodNotAllowed": (405, "The specified method is not allowed against this resource."),
    "NoSuchBucket": (404, "The specified bucket does not exist."),
    "NoSuchKey": (404, "The specified key does not exist."),
    "NoSuchUpload": (404, "The specified upload does not exist. The upload ID may be invalid, or "
                     "the upload may have been aborted or completed."),
    "NotImplemented": (501, "A header you provided implies functionality that is not "
                       "implemented."),
    "ObjectNotAppendable": (409, "The object is not appendable."),
    "PositionNotEqualToLength": (409, "Position is not equal to file length."),
    "RequestTimeTooSkewed": (403, "The difference between the request time and the current time "
                             "is too large."),
    "ServiceUnavailable": (503, "Please reduce your request rate."),
    "SignatureDoesNotMatch": (403, "The request signature we calculated does not match the "
                              "signature you provided. Check your key and signing method."),
    "UserDisable": (403, "UserDisable"),
}

# Codes used under an alias above, so that one code can carry several messages.
ERROR_ALIASES = {"AccessDeniedRead": "AccessDenied", "WrongEndpoint": "AccessDenied",
                 "MissingDate": "AccessDenied"}

# Default code of an injected error that names only a status.
CODE_FOR_STATUS = {400: "InvalidArgument", 403: "AccessDenied", 404: "NoSuchKey",
                   405: "MethodNotAllowed", 409: "ObjectNotAppendable", 500: "InternalError",
                   501: "NotImplemented", 503: "ServiceUnavailable"}

REASONS = {100: "Continue", 200: "OK", 204: "No Content", 206: "Partial Content",
           301: "Moved Permanently", 302: "Found", 303: "See Other", 304: "Not Modified",
           307: "Temporary Redirect", 308: "Permanent Redirect", 400: "Bad Request",
           401: "Unauthorized", 403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed",
           409: "Conflict", 411: "Length Required", 413: "Request Entity Too Large",
           414: "Request-URI Too Long", 416: "Requested Range Not Satisfiable",
           431: "Request Header Fields Too Large", 500: "Internal Server Error",
           501: "Not Implemented", 502: "Bad Gateway", 503: "Service Unavailable",
           504: "Gateway Timeout", 505: "HTTP Version Not Supported"}

BUCKET_NAME_RE = re.compile(r"^[a-z0-9][a-z0-9-]{1,61}[a-z0-9]$")


# ---------------------------------------------------------------------------------------------
# Signing: the string to sign is rebuilt from the request as received.

def _as_bytes(text):
    return text if isinstance(text, bytes) else text.encode("utf-8", "surrogateescape")


def canonical_resource(bucket, key, sub_resource):
    """The resource that closes the string to sign: "/" + bucket + "/" + raw key, or "/" alone
    without a bucket, then "?" + the query exactly as sent when there is one."""
    sub = b"?" + _as_bytes(sub_resource) if sub_resource else b""
    if not bucket:
        return b"/" + sub
    return b"/" + _as_bytes(bucket) + b"/" + _as_bytes(key) + sub


def string_to_sign(method, header_fields, resource):
    """header_fields: (name, value) pairs as received, in order; values are bytes or text."""
    def first(name):
        for field, value in header_fields:
            if field.lower() == name:
                return _as_bytes(value)
        return b""

    zuq = {}
    for field, value in header_fields:
        lower = field.lower()
        if lower.startswith("x-zuq-") and lower not in zuq:
            zuq[lower] = _as_bytes(value)
    canonical_headers = b"".join(name.encode("latin-1") + b":" + zuq[name] + b"\n"
                                 for name in sorted(zuq, key=lambda n: n.encode("latin-1")))
    return (method.upper().encode("ascii") + b"\n" + first("content-md5") + b"\n" +
            first("content-type") + b"\n" + first("date") + b"\n" + canonical_headers +
            _as_bytes(resource))


def signature(secret, text_to_sign):
    digest = hmac.new(_as_bytes(secret), _as_bytes(text_to_sign), hashlib.sha1).digest()
    return base64.b64encode(digest).decode("ascii")


# ---------------------------------------------------------------------------------------------
# Addressing: which bucket and key a request names.

def unescape_key(escaped):
    """Undo the client's key escaping ("+" for space, %XX for other bytes) into raw bytes."""
    return unquote_to_bytes(escaped.replace("+", " "))


def _split_host(host_header):
    host = host_header.strip()
    if host.startswith("["):
        end = host.find("]")
        return host[1:end] if end > 0 else host
    name, sep, port = host.rpartition(":")
    return name if sep and port.isdigit() else host


def _is_ip(hostname):
    try:
        ipaddress.ip_address(hostname)
        return True
    except ValueError:
        return False


class Address:
    """style: "vhost", "path" or "cname"; bucket "" means the service root."""

    def __init__(self, style, hostname, bucket, key_bytes):
        self.style = style
        self.hostname = hostname
        self.bucket = bucket
        self.key_bytes = key_bytes
        self.key = key_bytes.decode("utf-8", "surrogateescape")


def resolve_address(host_header, raw_path, domain, cnames):
    """CNAME hosts first, then BUCKET.DOMAIN; an IP, the bare domain or any other host is
    path-style (/BUCKET/KEY)."""
    hostname = _split_host(host_header or "")
    lower = hostname.lower()
    rest = raw_path[1:] if raw_path.startswith("/") else raw_path
    if lower in cnames:
        return Address("cname", hostname, cnames[lower], unescape_key(rest))
    suffix = "." + domain.lower()
    if lower.endswith(suffix) and len(lower) > len(suffix) and not _is_ip(hostname):
        return Address("vhost", hostname, hostname[:-len(suffix)], unescape_key(rest))
    bucket, _, key = rest.partition("/")
    return Address("path", hostname, bucket, unescape_key(key))


def parse_query(raw_query):
    params = {}
    for item in raw_query.split("&") if raw_query else []:
        name, _, value = item.partition("=")
        params.setdefault(unquote_plus(name), unquote_plus(value))
    return params


def classify(method, address, params):
    """The operation kind a request stands for, as fault rules and the request log name it."""
    if not address.bucket:
        return "root" if method in ("GET", "HEAD") else "service"
    if not address.key_bytes:
        return "bucket"
    if method == "PUT":
        return "part" if ("partNumber" in params or "uploadId" in params) else "put"
    if method == "POST":
        if "append" in params:
            return "append"
        if "uploads" in params:
            return "initiate"
        if "uploadId" in params:
            return "complete"
        return "post"
    if method == "DELETE":
        return "abort" if "uploadId" in params else "delete"
    if method == "HEAD":
        return "head"
    return "get" if method == "GET" else "other"


def valid_object_name(key_bytes):
    if len(key_bytes) > 1023 or key_bytes[:1] in (b"/", b"\\"):
        return False
    try:
        key_bytes.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return True


# ---------------------------------------------------------------------------------------------
# Storage: immutable blobs of blocks; objects and uploads reference them.

class Blob:
    """Content as a list of byte blocks; never changed once built."""

    __slots__ = ("blocks", "size", "_md5", "_state")

    def __init__(self, blocks, size, md5_state=None):
        self.blocks = blocks
        self.size = size
        self._state = md5_state  # running digest, kept so that appends hash only new bytes
        self._md5 = md5_state.digest() if md5_state is not None else None

    def md5(self):
        if self._md5 is None:
            digest = hashlib.md5()
            for block in self.blocks:
                digest.update(block)
            self._md5 = digest.digest()
        return self._md5

    def appended(self, tail):
        state = None
        if self._state is not None and tail._state is not None:
            state = self._state.copy()
            for block in tail.blocks:
                state.update(block)
        return Blob(self.blocks + tail.blocks, self.size + tail.size, state)

    def window(self, start, length):
        """Yields the bytes [start, start + length) as memoryviews of the blocks."""
        offset = 0
        for block in self.blocks:
            end = offset + len(block)
            if end > start and length > 0:
                lo = max(start - offset, 0)
                hi = min(len(block), lo + length)
                yield memoryview(block)[lo:hi]
                length -= hi - lo
            offset = end


EMPTY_BLOB = Blob([], 0, hashlib.md5())

# What an object of the --digest-only mode serves: block N (of BLOCK bytes) is N as 8 bytes, big
# endian, followed by the bytes 8, 9, ... of the run 0, 1, ..., 250, 0, 1, ...; the last block is
# cut to the object's length.
_PATTERN_RUN = (bytes(range(251)) * (BLOCK // 251 + 1))[:BLOCK]


def pattern_block(index):
    return struct.pack(">Q", index) + _PATTERN_RUN[8:]


class PatternBlob(Blob):
    """Content of the --digest-only mode: only the length and the MD5 of the bytes received are
    kept; reading it yields the reproducible pattern above. Made without received bytes (an
    admin put by size, an append or a completed multipart upload) its MD5 is the pattern's."""

    __slots__ = ()

    def __init__(self, size, md5_digest=None):
        super().__init__([], size)
        self._md5 = md5_digest

    def md5(self):
        if self._md5 is None:
            digest = hashlib.md5()
            for piece in self.window(0, self.size):
                digest.update(piece)
            self._md5 = digest.digest()
        return self._md5

    def appended(self, tail):
        return PatternBlob(self.size + tail.size)

    def window(self, start, length):
        length = max(min(length, self.size - start), 0)
        index = start // BLOCK
        offset = start - index * BLOCK
        while length > 0:
            piece = memoryview(pattern_block(index))[offset:offset + length]
            yield piece
            length -= len(piece)
            index += 1
            offset = 0


def quoted_etag(md5_digest):
    return '"' + md5_digest.hex().upper() + '"'


class StoredObject:
    def __init__(self, blob, content_type, kind, etag=None, public=False):
        self.blob = blob
        self.content_type = content_type
        self.kind = kind  # "Normal", "Appendable" or "Multipart"
        self.etag = etag or quoted_etag(blob.md5())
        self.public = public
        self.modified = time.time()


class Upload:
    def __init__(self, upload_id, key, content_type):
        self.upload_id = upload_id
        self.key = key
        self.content_type = content_type
        self.parts = {}  # number -> (blob, etag)
        self.started = time.time()


class BucketState:
    def __init__(self, name, elsewhere=None, from_command_line=True):
        self.name = name
        self.elsewhere = elsewhere  # endpoint the bucket must be addressed through, if not here
        self.from_command_line = from_command_line
        self.objects = {}
        self.uploads = {}


class Store:
    """Buckets, objects and uploads behind one lock; content is shared, never copied."""

    def __init__(self, buckets):
        self.lock = threading.Lock()
        self.buckets = {b.name: b for b in buckets}

    def bucket(self, name):
        with self.lock:
            return self.buckets.get(name)

    def add_bucket(self, name, elsewhere=None):
        with self.lock:
            self.buckets.setdefault(name, BucketState(name, elsewhere, from_command_line=False))

    def reset(self):
        with self.lock:
            self.buckets = {n: b for n, b in self.buckets.items() if b.from_command_line}
            for b in self.buckets.values():
                b.objects.clear()
                b.uploads.clear()


# ---------------------------------------------------------------------------------------------
# Fault injection.

FAULT_OPS = {"put", "append", "part", "complete", "abort", "get", "head", "delete", "initiate",
             "root", "bucket", "any"}
FAULT_FIELDS = {"op", "nth", "times", "part_number", "bucket", "key", "status", "code", "message",
                "empty_body", "body", "content_type", "redirect", "delay_head", "delay_body",
                "drop", "never_answer", "drop_header", "set_header", "perform"}
DROP_KINDS = {"before_head", "mid_request", "mid_body", "reset"}


class Fault:
    def __init__(self, fault_id, spec):
        unknown = set(spec) - FAULT_FIELDS
        if unknown:
            raise ValueError("unknown fault fields: " + ", ".join(sorted(unknown)))
        self.id = fault_id
        self.spec = dict(spec)
        self.op = spec.get("op", "any")
        if self.op not in FAULT_OPS:
            raise ValueError("unknown op: %r" % (self.op,))
        self.nth = int(spec.get("nth", 1))
        self.times = int(spec.get("times", 1))
        if self.nth < 1 or self.times < 0:
            raise ValueError("nth must be >= 1 and times >= 0")
        self.part_number = spec.get("part_number")
        self.bucket = spec.get("bucket")
        self.key = spec.get("key")
        self.status = spec.get("status")
        self.code = spec.get("code")
        self.message = spec.get("message")
        self.empty_body = bool(spec.get("empty_body", False))
        self.body = spec.get("body")
        self.content_type = spec.get("content_type")
        self.redirect = spec.get("redirect")
        self.delay_head = float(spec.get("delay_head", 0) or 0)
        self.delay_body = float(spec.get("delay_body", 0) or 0)
        self.drop = spec.get("drop")
        if self.drop is not None and self.drop not in DROP_KINDS:
            raise ValueError("drop must be one of " + ", ".join(sorted(DROP_KINDS)))
        self.never_answer = bool(spec.get("never_answer", False))
        drop_header = spec.get("drop_header") or []
        self.drop_headers = [drop_header] if isinstance(drop_header, str) else list(drop_header)
        self.set_headers = dict(spec.get("set_header") or {})
        self.perform = bool(spec.get("perform", False))
        self.seen = 0
        self.fired = 0

    @property
    def replaces_answer(self):
        return (self.status is not None or self.code is not None or self.empty_body or
                self.body is not None or self.redirect is not None)

    def matches(self, op, address, part_number):
        if self.op != "any" and self.op != op:
            return False
        if self.part_number is not None and part_number != int(self.part_number):
            return False
        if self.bucket is not None and self.bucket != address.bucket:
            return False
        return self.key is None or self.key == address.key

    def describe(self):
        return dict(self.spec, id=self.id, seen=self.seen, fired=self.fired)


class FaultBook:
    def __init__(self):
        self.lock = threading.Lock()
        self.faults = []
        self.next_id = 1
        self.release = threading.Event()  # wakes requests held by never_answer

    def add(self, spec):
        with self.lock:
            fault = Fault(self.next_id, spec)
            self.next_id += 1
            self.faults.append(fault)
            return fault.id

    def clear(self):
        with self.lock:
            self.faults = []
            self.release.set()
            self.release = threading.Event()

    def pick(self, op, address, part_number):
        """Counts the request against every matching rule; returns the first rule that fires."""
        chosen = None
        with self.lock:
            for fault in self.faults:
                if not fault.matches(op, address, part_number):
                    continue
                fault.seen += 1
                in_window = fault.seen >= fault.nth and (
                    fault.times == 0 or fault.seen < fault.nth + fault.times)
                if in_window and chosen is None:
                    fault.fired += 1
                    chosen = fault
            return chosen, self.release

    def describe(self):
        with self.lock:
            return [f.describe() for f in self.faults]


# ---------------------------------------------------------------------------------------------
# Answers.

class Answer:
    """A response before it is written: status, headers and a body of blocks."""

    def __init__(self, status, headers=None, body=b"", length=None):
        self.status = status
        self.headers = list(headers or [])
        if isinstance(body, (bytes, bytearray)):
            self.chunks = [body] if body else []
            self.length = len(body)
        else:
            self.chunks = body
            self.length = length
        self.no_body = False  # HEAD: announce the length, send nothing


def xml_document(root, fields):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<%s>" % root]
    for name, value in fields:
        lines.append("  <%s>%s</%s>" % (name, xml_escape(str(value)), name))
    lines.append("</%s>" % root)
    return ("\n".join(lines) + "\n").encode("utf-8", "surrogateescape")


def error_answer(name, request_id, host_id, status=None, message=None, extra=(), headers=()):
    default_status, default_message = ERRORS.get(name, (500, ""))
    code = ERROR_ALIASES.get(name, name)
    body = xml_document("Error", [("Code", code), ("Message", message or default_message),
                                  ("RequestId", request_id), ("HostId", host_id)] + list(extra))
    answer = Answer(status or default_status, [("Content-Type", "application/xml")] + list(headers),
                    body)
    answer.error_code = code
    return answer


def http_date(when=None):
    return email.utils.formatdate(when, usegmt=True)


def new_request_id():
    return uuid.uuid4().hex[:24].upper()


# ---------------------------------------------------------------------------------------------
# Request bodies.

class BodyError(Exception):
    """The request body could not be read as framed (short, malformed chunking)."""


class _HeaderRecorder:
    """Wraps the request stream while headers are parsed, keeping each header line raw."""

    def __init__(self, stream):
        self.stream = stream
        self.lines = []

    def readline(self, limit=-1):
        line = self.stream.readline(limit)
        self.lines.append(line)
        return line

    def __getattr__(self, name):
        return getattr(self.stream, name)


def raw_header_fields(lines):
    """(name, value bytes) pairs; the value is what follows "Name:" minus one separating space,
    so that spaces belonging to the value survive."""
    fields = []
    for line in lines:
        line = line.rstrip(b"\r\n")
        if not line:
            break
        if line[:1] in (b" ", b"\t") and fields:
            name, value = fields[-1]
            fields[-1] = (name, value + line)
            continue
        name, sep, value = line.partition(b":")
        if not sep:
            continue
        if value[:1] == b" ":
            value = value[1:]
        fields.append((name.decode("latin-1").strip(), value))
    return fields


class _BackgroundDigest:
    """MD5 of a stream of blocks; from the second block on the hashing runs on its own thread
    (hashlib releases the interpreter lock for large updates)."""

    def __init__(self):
        self.digest = hashlib.md5()
        self.first = None
        self.queue = None
        self.thread = None

    def feed(self, block):
        if self.first is None and self.queue is None:
            self.first = block  # a one-block body is hashed inline, without a thread
            return
        if self.queue is None:
            self.queue = queue.SimpleQueue()
            self.thread = threading.Thread(target=self._run, daemon=True)
            self.thread.start()
            self.queue.put(self.first)
            self.first = None
        self.queue.put(block)

    def _run(self):
        while True:
            block = self.queue.get()
            if block is None:
                return
            self.digest.update(block)

    def finish(self):
        if self.queue is not None:
            self.queue.put(None)
            self.thread.join()
        elif self.first is not None:
            self.digest.update(self.first)
        return self.digest


# ---------------------------------------------------------------------------------------------
# The HTTP side.

ADMIN_PREFIX = "/_admin/"


class Exchange(BaseHTTPRequestHandler):
    """One connection's requests: raw headers, bodies (Content-Length or chunked, 100 Continue
    on demand), writing answers, and the faults that bend them. The service itself is
    `serve`, supplied by the subclass."""

    protocol_version = "HTTP/1.1"
    server_version = SERVER_NAME
    timeout = 300

    def version_string(self):
        return SERVER_NAME

    def log_message(self, fmt, *args):
        if self.server.config.verbose:
            sys.stderr.write("zuq emulator: %s\n" % (fmt % args))

    def parse_request(self):
        self.expect_pending = False
        self.continue_sent = False
        self.body_state = "none"
        recorder = _HeaderRecorder(self.rfile)
        self.rfile = recorder
        try:
            ok = super().parse_request()
        finally:
            self.rfile = recorder.stream
        self.fields = raw_header_fields(recorder.lines)
        return ok

    def handle_expect_100(self):
        # Answer 100 only once the request is known to be acceptable; a refusal goes out first.
        self.expect_pending = True
        return True

    def header(self, name, default=""):
        lower = name.lower()
        for field, value in self.fields:
            if field.lower() == lower:
                return value.decode("latin-1")
        return default

    def send_error(self, code, message=None, explain=None):
        # Malformed requests and unknown methods get the service's own error document.
        self.close_connection = True
        self.request_id = new_request_id()
        name = CODE_FOR_STATUS.get(code, "InvalidArgument")
        answer = error_answer(name, self.request_id, SERVER_NAME, status=code,
                              message=message or None)
        try:
            self.write_answer(answer, None)
        except OSError:
            pass

    def do_GET(self):
        self.dispatch()

    do_PUT = do_POST = do_DELETE = do_HEAD = do_GET

    # -- request bodies ------------------------------------------------------------------------

    def framing(self):
        if "chunked" in self.header("Transfer-Encoding").lower():
            return "chunked", None
        length = self.header("Content-Length").strip()
        if not length:
            return "length", 0
        if not length.isdigit():
            raise BodyError("bad Content-Length")
        return "length", int(length)

    def send_continue(self):
        if self.expect_pending and not self.continue_sent:
            self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
            self.continue_sent = True

    def body_blocks(self, limit=None):
        """Yields the request body in blocks of up to BLOCK bytes; stops after `limit` bytes
        when given (the rest stays unread)."""
        kind, length = self.framing()
        if kind == "length" and length == 0:
            self.body_state = "read"
            return
        self.send_continue()
        self.body_state = "reading"
        taken = 0
        if kind == "length":
            remaining = length
            while remaining > 0:
                want = min(remaining, BLOCK)
                if limit is not None:
                    want = min(want, limit - taken)
                    if want <= 0:
                        return
                block = self.rfile.read(want)
                if not block:
                    raise BodyError("body shorter than Content-Length")
                remaining -= len(block)
                taken += len(block)
                yield block
        else:
            pending = bytearray()
            while True:
                line = self.rfile.readline(65537)
                if not line:
                    raise BodyError("body ended inside chunked framing")
                try:
                    size = int(line.split(b";", 1)[0].strip(), 16)
                except ValueError:
                    raise BodyError("bad chunk size line") from None
                if size == 0:
                    while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                        pass  # trailers
                    break
                while size > 0:
                    piece = self.rfile.read(min(size, BLOCK))
                    if not piece:
                        raise BodyError("body ended inside a chunk")
                    size -= len(piece)
                    taken += len(piece)
                    pending += piece
                    if len(pending) >= BLOCK:
                        yield bytes(pending)
                        pending.clear()
                    if limit is not None and taken >= limit:
                        return
                self.rfile.readline(65537)  # CRLF after the chunk data
            if pending:
                yield bytes(pending)
        self.body_state = "read"

    def read_body(self, keep_bytes=False):
        """The whole body as a Blob with its MD5. The digest runs on a second thread, block by
        block, while the next block arrives, so hashing and receiving overlap. In the
        --digest-only mode the bytes are dropped unless `keep_bytes` (a request document)."""
        if not keep_bytes and self.server.config.digest_only:
            # Hashed here, block by block: no block waits for a hashing thread in memory.
            digest = hashlib.md5()
            size = 0
            for block in self.body_blocks():
                digest.update(block)
                size += len(block)
            return PatternBlob(size, digest.digest())
        hasher = _BackgroundDigest()
        blocks = []
        size = 0
        try:
            for block in self.body_blocks():
                hasher.feed(block)
                blocks.append(block)
                size += len(block)
        finally:
            digest = hasher.finish()
        return Blob(blocks, size, digest)

    def settle_body(self):
        """Before answering: a body never announced with 100 Continue is left unsent by the
        client, so the connection closes; otherwise the rest of the body is drained."""
        if self.body_state == "none":
            try:
                kind, length = self.framing()
            except BodyError:
                self.close_connection = True
                return
            if kind == "length" and length == 0:
                return
            if self.expect_pending and not self.continue_sent:
                self.close_connection = True
                return
        if self.body_state == "reading":  # stopped part-way: the framing is lost
            self.close_connection = True
            return
        if self.body_state == "none":
            try:
                for _ in self.body_blocks():
                    pass
            except BodyError:
                self.close_connection = True

    # -- writing answers -----------------------------------------------------------------------

    def write_answer(self, answer, fault):
        headers = [("Server", SERVER_NAME), ("Date", http_date()),
                   ("X-Zuq-Request-Id", self.request_id_for_answer())]
        headers += answer.headers
        if answer.status not in (204, 304) and answer.status >= 200:
            headers.append(("Content-Length", str(answer.length)))
        headers.append(("Connection", "close" if self.close_connection else "keep-alive"))
        if fault is not None:
            dropped = {h.lower() for h in fault.drop_headers} | {h.lower() for h in
                                                                 fault.set_headers}
            headers = [(n, v) for n, v in headers if n.lower() not in dropped]
            headers += [(n, str(v)) for n, v in fault.set_headers.items() if v is not None]
            if fault.delay_head:
                time.sleep(fault.delay_head)
        reason = REASONS.get(answer.status, "Unknown")
        head = "HTTP/1.1 %d %s\r\n" % (answer.status, reason)
        head += "".join("%s: %s\r\n" % (n, v) for n, v in headers) + "\r\n"
        self.answer_status = answer.status
        self.answer_code = getattr(answer, "error_code", None)
        entry = getattr(self, "log_entry", None)
        if entry is not None:
            # Logged before the client can read the answer, so a client that has its answer
            # always finds it in the request log.
            entry["status"] = self.answer_status
            entry["code"] = self.answer_code
        self.wfile.write(head.encode("latin-1", "replace"))
        if answer.no_body or self.command == "HEAD" or not answer.length:
            return
        if fault is not None and fault.delay_body:
            time.sleep(fault.delay_body)
        if fault is not None and fault.drop == "mid_body":
            self.write_chunks(answer.chunks, answer.length // 2)
            self.close_connection = True
            return
        self.write_chunks(answer.chunks, None)

    def write_chunks(self, chunks, limit):
        sent = 0
        for chunk in chunks:
            if limit is not None:
                chunk = memoryview(chunk)[:max(limit - sent, 0)]
                if not len(chunk):
                    return
            self.wfile.write(chunk)
            sent += len(chunk)

    def request_id_for_answer(self):
        if not getattr(self, "request_id", None):
            self.request_id = new_request_id()
        return self.request_id

    def abort_connection(self, reset=False):
        self.close_connection = True
        self.answer_status = "dropped"
        if reset:
            try:
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                           b"\x01\x00\x00\x00\x00\x00\x00\x00")
            except OSError:
                pass

    # -- dispatch ------------------------------------------------------------------------------

    def dispatch(self):
        self.request_id = new_request_id()
        self.answer_status = None
        self.answer_code = None
        self.log_entry = None
        target = self.requestline.split(" ")[1] if " " in self.requestline else self.path
        raw_path, _, raw_query = target.partition("?")
        if raw_path.startswith(ADMIN_PREFIX):
            try:
                self.server.admin.handle(self, raw_path[len(ADMIN_PREFIX):], raw_query)
            except (BodyError, OSError):
                self.close_connection = True
            return
        config = self.server.config
        address = resolve_address(self.header("Host"), raw_path, config.domain, config.cnames)
        params = parse_query(raw_query)
        op = classify(self.command, address, params)
        entry = self.server.log.start(self, op, address, raw_path, raw_query)
        part_number = None
        if op == "part" and params.get("partNumber", "").isdigit():
            part_number = int(params["partNumber"])
        fault, release = self.server.faults.pick(op, address, part_number)
        try:
            self.framing()
        except BodyError:
            self.close_connection = True
            self.write_answer(error_answer("InvalidArgument", self.request_id, address.hostname,
                                           message="Content-Length is not a number."), None)
            entry["status"] = self.answer_status
            return
        try:
            self.serve_with_fault(fault, release, op, address, raw_query, params)
        except (BodyError, OSError):
            self.close_connection = True
            self.answer_status = self.answer_status or "dropped"
        except Exception:  # a fault of the emulator itself: answer 500 and keep serving
            traceback.print_exc(file=sys.stderr)
            self.close_connection = True
            if self.answer_status is None:
                try:
                    self.write_answer(error_answer("InternalError", self.request_id,
                                                   address.hostname), None)
                except OSError:
                    pass
        finally:
            entry["status"] = self.answer_status
            entry["code"] = self.answer_code
            entry["fault"] = fault.id if fault is not None else None

    def serve_with_fault(self, fault, release, op, address, raw_query, params):
        if fault is None:
            self.write_answer(self.serve(op, address, raw_query, params), None)
            return
        if fault.never_answer:
            release.wait()
            self.abort_connection()
            return
        if fault.drop == "mid_request":
            for _ in self.body_blocks(limit=max(self.framing()[1] or 0, 2) // 2):
                pass
            self.abort_connection(reset=True)
            return
        if fault.drop in ("before_head", "reset"):
            if fault.perform:
                self.serve(op, address, raw_query, params)
            self.settle_body()
            self.abort_connection(reset=fault.drop == "reset")
            return
        if fault.replaces_answer:
            if fault.perform:
                self.serve(op, address, raw_query, params)
            self.settle_body()
            answer = self.injected_answer(fault, address)
        else:
            answer = self.serve(op, address, raw_query, params)
        if fault.drop == "mid_body" and not answer.length and self.command != "HEAD":
            self.settle_body()
            self.abort_connection()  # nothing to cut short: the answer is lost whole
            return
        self.write_answer(answer, fault)

    def injected_answer(self, fault, address):
        if fault.redirect is not None:
            answer = Answer(int(fault.status or 302), [("Location", fault.redirect)],
                            (fault.body or "").encode("utf-8"))
            return answer
        status = int(fault.status or 500)
        if fault.empty_body:
            return Answer(status)
        if fault.body is not None:
            return Answer(status, [("Content-Type", fault.content_type or "text/plain")],
                          fault.body.encode("utf-8"))
        code = fault.code or CODE_FOR_STATUS.get(status, "InternalError")
        message = fault.message
        if message is None:
            message = ERRORS.get(code, (0, "Injected error."))[1]
        return error_answer(code, self.request_id, address.hostname, status=status,
                            message=message)


class Handler(Exchange):
    """The storage service: checks in the service's order (bucket name, bucket, endpoint,
    signature, key), then one object or multipart operation."""

    def fail(self, name, address, **kw):
        self.settle_body()
        return error_answer(name, self.request_id, address.hostname, **kw)

    def serve(self, op, address, raw_query, params):
        store = self.server.store
        if op == "root" and not self.header("Authorization"):
            return self.service_page()
        if op in ("root", "service"):
            denied = self.authenticate(address, raw_query)
            if denied:
                return denied
            if op == "service":
                return self.fail("MethodNotAllowed", address)
            return self.list_buckets()
        if not BUCKET_NAME_RE.match(address.bucket):
            return self.fail("InvalidBucketName", address,
                             extra=[("BucketName", address.bucket)])
        bucket = store.bucket(address.bucket)
        if bucket is None:
            return self.fail("NoSuchBucket", address, extra=[("BucketName", address.bucket)])
        if bucket.elsewhere:
            return self.fail("WrongEndpoint", address, extra=[("Bucket", bucket.name),
                                                              ("Endpoint", bucket.elsewhere)])
        anonymous = not self.header("Authorization")
        if not anonymous:
            denied = self.authenticate(address, raw_query)
            if denied:
                return denied
        if op == "bucket":
            if anonymous:
                return self.fail("AccessDenied", address)
            if self.command != "GET":
                return self.fail("MethodNotAllowed", address)
            return self.list_objects(bucket)
        if not valid_object_name(address.key_bytes):
            return self.fail("InvalidObjectName", address)
        if anonymous:
            if op in ("get", "head"):
                return self.get_object(bucket, address, anonymous=True)
            return self.fail("AccessDenied", address)
        handler = {"put": self.put_object, "get": self.get_object, "head": self.get_object,
                   "delete": self.delete_object, "append": self.append_object,
                   "initiate": self.initiate_upload, "part": self.upload_part,
                   "complete": self.complete_upload, "abort": self.abort_upload}.get(op)
        if handler is None:
            return self.fail("NotImplemented", address)
        if op in ("append", "part"):
            return handler(bucket, address, params)
        if op in ("complete", "abort"):
            return handler(bucket, address, params.get("uploadId", ""))
        return handler(bucket, address)

    def authenticate(self, address, raw_query):
        config = self.server.config
        authorization = self.header("Authorization")
        if not authorization.startswith("ZUQ ") or ":" not in authorization:
            return self.fail("AccessDenied", address)
        key_id, _, provided = authorization[4:].rpartition(":")
        if key_id in config.disabled_keys:
            return self.fail("UserDisable", address)
        secret = config.keys.get(key_id)
        if secret is None:
            return self.fail("InvalidAccessKeyId", address, extra=[("ZUQAccessKeyId", key_id)])
        resource = canonical_resource(address.bucket, address.key_bytes,
                                      raw_query.encode("latin-1"))
        text = string_to_sign(self.command, self.fields, resource)
        if not hmac.compare_digest(signature(secret, text).encode(), provided.encode("latin-1")):
            return self.fail("SignatureDoesNotMatch", address, extra=[
                ("StringToSign", text.decode("utf-8", "replace")),
                ("SignatureProvided", provided), ("ZUQAccessKeyId", key_id)])
        try:
            sent = email.utils.parsedate_to_datetime(self.header("Date")).timestamp()
        except (TypeError, ValueError, IndexError):
            return self.fail("MissingDate", address)
        if abs(self.server.now() - sent) > config.max_skew:
            return self.fail("RequestTimeTooSkewed", address, extra=[
                ("RequestTime", self.header("Date")), ("ServerTime", http_date(
                    self.server.now()))])
        if (key_id, address.bucket) in config.denied or (key_id, "*") in config.denied:
            return self.fail("AccessDenied", address)
        return None

    def received_body(self, address, keep_bytes=False):
        """Reads the body and checks it against Content-MD5; returns (blob, refusal)."""
        blob = self.read_body(keep_bytes)
        claimed = self.header("Content-MD5").strip()
        if claimed:
            try:
                digest = base64.b64decode(claimed, validate=True)
            except (binascii.Error, ValueError):
                digest = b""
            if len(digest) != 16:
                return None, self.fail("InvalidDigest", address)
            if digest != blob.md5():
                return None, self.fail("BadDigest", address, extra=[
                    ("ExpectedDigest", claimed),
                    ("CalculatedDigest", base64.b64encode(blob.md5()).decode())])
        return blob, None

    def service_page(self):
        body = xml_document("ZuqService", [("Name", SERVER_NAME), ("Status", "ready")])
        return Answer(200, [("Content-Type", "application/xml")], body)

    def list_buckets(self):
        with self.server.store.lock:
            names = sorted(self.server.store.buckets)
        body = xml_document("ListAllMyBucketsResult", [("Bucket", n) for n in names])
        return Answer(200, [("Content-Type", "application/xml")], body)

    def list_objects(self, bucket):
        with self.server.store.lock:
            keys = sorted(bucket.objects)
        body = xml_document("ListBucketResult", [("Name", bucket.name)] +
                            [("Key", k) for k in keys])
        return Answer(200, [("Content-Type", "application/xml")], body)

    def put_object(self, bucket, address):
        blob, refusal = self.received_body(address)
        if refusal:
            return refusal
        content_type = self.header("Content-Type") or "application/octet-stream"
        stored = StoredObject(blob, content_type, "Normal")
        with self.server.store.lock:
            bucket.objects[address.key] = stored
        return Answer(200, [("ETag", stored.etag)])

    def get_object(self, bucket, address, anonymous=False):
        self.settle_body()
        with self.server.store.lock:
            stored = bucket.objects.get(address.key)
        if stored is None:
            return self.fail("NoSuchKey", address, extra=[("Key", address.key)])
        if anonymous and not stored.public:
            return self.fail("AccessDeniedRead", address)
        size = stored.blob.size
        start, length, status = 0, size, 200
        headers = [("Content-Type", stored.content_type), ("ETag", stored.etag),
                   ("Last-Modified", http_date(stored.modified)), ("Accept-Ranges", "bytes"),
                   ("X-Zuq-Object-Type", stored.kind)]
        wanted = parse_range(self.header("Range"), size)
        if wanted is not None:
            start, end = wanted
            length, status = end - start + 1, 206
            headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end, size)))
        if stored.kind == "Appendable":
            headers.append(("X-Zuq-Next-Append-Position", str(size)))
        return Answer(status, headers, stored.blob.window(start, length), length)

    def delete_object(self, bucket, address):
        self.settle_body()
        with self.server.store.lock:
            bucket.objects.pop(address.key, None)
        return Answer(204)

    def append_object(self, bucket, address, params):
        position = params.get("position", "")
        if not position.isdigit():
            return self.fail("InvalidArgument", address,
                             message="The position parameter is missing or not a number.")
        blob, refusal = self.received_body(address)
        if refusal:
            return refusal
        with self.server.store.lock:
            current = bucket.objects.get(address.key)
            if current is not None and current.kind != "Appendable":
                refused = "ObjectNotAppendable"
            elif int(position) != (current.blob.size if current else 0):
                refused = "PositionNotEqualToLength"
            else:
                refused = None
                if current is None:
                    content_type = self.header("Content-Type") or "application/octet-stream"
                    stored = StoredObject(blob, content_type, "Appendable")
                else:
                    stored = StoredObject(current.blob.appended(blob), current.content_type,
                                          "Appendable", public=current.public)
                bucket.objects[address.key] = stored
            length = (current.blob.size if current else 0) if refused else stored.blob.size
        if refused:
            return self.fail(refused, address,
                             headers=[("X-Zuq-Next-Append-Position", str(length))])
        return Answer(200, [("X-Zuq-Next-Append-Position", str(length)),
                            ("ETag", stored.etag)])

    def initiate_upload(self, bucket, address):
        self.settle_body()
        upload_id = uuid.uuid4().hex.upper()
        content_type = self.header("Content-Type") or "application/octet-stream"
        with self.server.store.lock:
            bucket.uploads[upload_id] = Upload(upload_id, address.key, content_type)
        body = xml_document("InitiateMultipartUploadResult", [
            ("Bucket", bucket.name), ("Key", address.key), ("UploadId", upload_id)])
        return Answer(200, [("Content-Type", "application/xml")], body)

    def find_upload(self, bucket, address, upload_id):
        with self.server.store.lock:
            upload = bucket.uploads.get(upload_id)
        if upload is None or upload.key != address.key:
            return None
        return upload

    def upload_part(self, bucket, address, params):
        number = params.get("partNumber", "")
        if not number.isdigit() or not 1 <= int(number) <= 10000:
            return self.fail("InvalidArgument", address, message=(
                "Part number must be an integer between 1 and 10000, inclusive."))
        upload_id = params.get("uploadId", "")
        if self.find_upload(bucket, address, upload_id) is None:
            return self.fail("NoSuchUpload", address, extra=[("UploadId", upload_id)])
        blob, refusal = self.received_body(address)
        if refusal:
            return refusal
        etag = quoted_etag(blob.md5())
        with self.server.store.lock:
            upload = bucket.uploads.get(upload_id)  # may have ended while the body arrived
            if upload is not None:
                upload.parts[int(number)] = (blob, etag)
        if upload is None:
            return self.fail("NoSuchUpload", address, extra=[("UploadId", upload_id)])
        return Answer(200, [("ETag", etag)])

    def complete_upload(self, bucket, address, upload_id):
        if self.find_upload(bucket, address, upload_id) is None:
            return self.fail("NoSuchUpload", address, extra=[("UploadId", upload_id)])
        kind, length = self.framing()
        if kind == "length" and length > MAX_COMPLETE_BODY:
            return self.fail("MalformedXML", address)
        blob, refusal = self.received_body(address, keep_bytes=True)
        if refusal:
            return refusal
        if blob.size > MAX_COMPLETE_BODY:
            return self.fail("MalformedXML", address)
        listed = parse_part_list(b"".join(blob.blocks))
        self.server.log.note_body(self, b"".join(blob.blocks))
        if listed is None or not listed:
            return self.fail("MalformedXML", address)
        numbers = [n for n, _ in listed]
        if any(b <= a for a, b in zip(numbers, numbers[1:])):
            return self.fail("InvalidPartOrder", address)
        with self.server.store.lock:
            upload = bucket.uploads.get(upload_id)
            if upload is None:
                refused = "NoSuchUpload"
            else:
                refused = None
                chosen = []
                for index, (number, etag) in enumerate(listed):
                    part = upload.parts.get(number)
                    if part is None or part[1].strip('"').upper() != etag.strip('"').upper():
                        refused = "InvalidPart"
                        break
                    last = index == len(listed) - 1
                    if not last and part[0].size < self.server.config.min_part_size:
                        refused = "EntityTooSmall"
                        break
                    chosen.append(part[0])
                if refused is None:
                    if any(isinstance(part, PatternBlob) for part in chosen):
                        content = PatternBlob(sum(part.size for part in chosen))
                    else:
                        content = Blob([b for part in chosen for b in part.blocks],
                                       sum(part.size for part in chosen))
                    joined = hashlib.md5(b"".join(part.md5() for part in chosen)).hexdigest()
                    etag = '"%s-%d"' % (joined.upper(), len(chosen))
                    bucket.objects[address.key] = StoredObject(content, upload.content_type,
                                                               "Multipart", etag=etag)
                    del bucket.uploads[upload_id]
        if refused:
            return self.fail(refused, address)
        location = "http://%s/%s" % (self.header("Host"), quote(address.key_bytes, safe="/"))
        body = xml_document("CompleteMultipartUploadResult", [
            ("Location", location), ("Bucket", bucket.name), ("Key", address.key),
            ("ETag", etag)])
        return Answer(200, [("Content-Type", "application/xml")], body)

    def abort_upload(self, bucket, address, upload_id):
        self.settle_body()
        with self.server.store.lock:
            upload = bucket.uploads.get(upload_id)
            if upload is not None and upload.key == address.key:
                del bucket.uploads[upload_id]
            else:
                upload = None
        if upload is None:
            return self.fail("NoSuchUpload", address, extra=[("UploadId", upload_id)])
        return Answer(204)


def parse_range(header, size):
    """(first, last) of a single "bytes=" range inside the object, else None (whole object)."""
    match = re.fullmatch(r"\s*bytes=(\d*)-(\d*)\s*", header or "")
    if not match or size == 0 or (not match.group(1) and not match.group(2)):
        return None
    first, last = match.group(1), match.group(2)
    if not first:
        return max(size - int(last), 0), size - 1
    first = int(first)
    last = min(int(last), size - 1) if last else size - 1
    if first > last:
        return None
    return first, last


def parse_part_list(document):
    """[(number, etag)] in document order, or None when the document is not a part list."""
    try:
        root = ElementTree.fromstring(document)
    except ElementTree.ParseError:
        return None
    if root.tag != "CompleteMultipartUpload":
        return None
    parts = []
    for part in root:
        if part.tag != "Part":
            return None
        number = part.findtext("PartNumber")
        etag = part.findtext("ETag")
        if number is None or etag is None or not number.strip().isdigit():
            return None
        parts.append((int(number), etag))
    return parts


# ---------------------------------------------------------------------------------------------
# Request log.

class RequestLog:
    def __init__(self):
        self.lock = threading.Lock()
        self.entries = []
        self.next_seq = 1
        self.handshake_failures = []  # texts of TLS handshakes that failed, last 100

    def start(self, handler, op, address, raw_path, raw_query):
        entry = {"method": handler.command, "path": raw_path, "query": raw_query,
                 "host": handler.header("Host"), "op": op, "bucket": address.bucket,
                 "key": address.key if address.bucket else "",
                 "headers": {}, "tls": isinstance(handler.connection, ssl.SSLSocket),
                 "request_id": handler.request_id, "status": None}
        for name, value in handler.fields:
            entry["headers"].setdefault(name, value.decode("latin-1"))
        with self.lock:
            entry["seq"] = self.next_seq
            self.next_seq += 1
            self.entries.append(entry)
            if len(self.entries) > MAX_LOGGED_REQUESTS:
                del self.entries[:len(self.entries) - MAX_LOGGED_REQUESTS]
        handler.log_entry = entry
        return entry

    def note_handshake_failure(self, client_address, err):
        with self.lock:
            self.handshake_failures.append(str(err))
            del self.handshake_failures[:-100]

    def note_body(self, handler, body):
        handler.log_entry["body"] = body.decode("utf-8", "replace")

    def snapshot(self, since=0):
        with self.lock:
            return [dict(e) for e in self.entries if e["seq"] > since]

    def clear(self):
        with self.lock:
            self.entries = []
            self.handshake_failures = []


# ---------------------------------------------------------------------------------------------
# Admin interface: JSON in and out, no authentication, never counted or faulted.

class Admin:
    def __init__(self, server):
        self.server = server

    def handle(self, handler, name, raw_query):
        query = {k: v[0] for k, v in parse_qs(raw_query, keep_blank_values=True).items()}
        route = {("POST", "reset"): self.reset, ("POST", "fault"): self.add_fault,
                 ("GET", "faults"): self.list_faults, ("DELETE", "faults"): self.clear_faults,
                 ("GET", "objects"): self.list_objects, ("GET", "object"): self.get_object,
                 ("PUT", "object"): self.put_object, ("DELETE", "object"): self.delete_object,
                 ("GET", "uploads"): self.list_uploads, ("GET", "requests"): self.requests,
                 ("DELETE", "requests"): self.clear_requests, ("POST", "bucket"): self.bucket,
                 ("POST", "clock"): self.clock, ("GET", "health"): self.health,
                 ("GET", "handshakes"): self.handshakes}.get((handler.command, name))
        try:
            if route is None:
                answer = self.json(404, {"error": "no admin route %s %s" % (handler.command,
                                                                             name)})
            else:
                answer = route(handler, query)
        except (ValueError, TypeError, KeyError) as err:
            answer = self.json(400, {"error": str(err)})
        handler.settle_body()
        handler.write_answer(answer, None)

    @staticmethod
    def json(status, value):
        return Answer(status, [("Content-Type", "application/json")],
                      json.dumps(value).encode("utf-8"))

    @staticmethod
    def json_body(handler):
        data = b"".join(handler.body_blocks())
        return json.loads(data.decode("utf-8")) if data.strip() else {}

    def bucket_of(self, query):
        bucket = self.server.store.bucket(query.get("bucket", ""))
        if bucket is None:
            raise KeyError("no such bucket: %s" % query.get("bucket", ""))
        return bucket

    def reset(self, handler, query):
        self.server.faults.clear()
        self.server.store.reset()
        self.server.log.clear()
        self.server.clock_offset = 0.0
        return self.json(200, {})

    def add_fault(self, handler, query):
        spec = self.json_body(handler)
        if not isinstance(spec, dict):
            raise ValueError("a fault is a JSON object")
        return self.json(200, {"id": self.server.faults.add(spec)})

    def list_faults(self, handler, query):
        return self.json(200, self.server.faults.describe())

    def clear_faults(self, handler, query):
        self.server.faults.clear()
        return self.json(200, {})

    def list_objects(self, handler, query):
        bucket = self.bucket_of(query)
        with self.server.store.lock:
            items = sorted(bucket.objects.items())
        return self.json(200, [{"key": k, "size": o.blob.size, "md5": o.blob.md5().hex(),
                                "etag": o.etag, "type": o.kind,
                                "content_type": o.content_type} for k, o in items])

    def get_object(self, handler, query):
        bucket = self.bucket_of(query)
        with self.server.store.lock:
            stored = bucket.objects.get(query.get("key", ""))
        if stored is None:
            return self.json(404, {"error": "no such key"})
        return Answer(200, [("Content-Type", stored.content_type), ("ETag", stored.etag)],
                      stored.blob.window(0, stored.blob.size), stored.blob.size)

    def put_object(self, handler, query):
        bucket = self.bucket_of(query)
        key = query.get("key", "")
        if not key:
            raise ValueError("key is required")
        size = query.get("size", "")
        if size and not self.server.config.digest_only:
            raise ValueError("size is for the --digest-only mode")
        if size:
            if not size.isdigit():
                raise ValueError("size is a number of bytes")
            blob = PatternBlob(int(size))
        else:
            blob = handler.read_body()
        flag = lambda name: query.get(name, "") not in ("", "0", "false")
        stored = StoredObject(blob, query.get("content_type") or "application/octet-stream",
                              "Appendable" if flag("appendable") else "Normal",
                              public=flag("public"))
        with self.server.store.lock:
            bucket.objects[key] = stored
        return self.json(200, {"key": key, "size": blob.size, "md5": blob.md5().hex(),
                               "etag": stored.etag})

    def delete_object(self, handler, query):
        bucket = self.bucket_of(query)
        with self.server.store.lock:
            found = bucket.objects.pop(query.get("key", ""), None) is not None
        return self.json(200 if found else 404, {"deleted": found})

    def list_uploads(self, handler, query):
        bucket = self.bucket_of(query)
        with self.server.store.lock:
            uploads = sorted(bucket.uploads.values(), key=lambda u: (u.key, u.started))
            listing = [{"key": u.key, "upload_id": u.upload_id, "parts": sorted(u.parts),
                        "content_type": u.content_type} for u in uploads]
        return self.json(200, listing)

    def requests(self, handler, query):
        return self.json(200, self.server.log.snapshot(int(query.get("since", 0) or 0)))

    def handshakes(self, handler, query):
        with self.server.log.lock:
            return self.json(200, list(self.server.log.handshake_failures))

    def clear_requests(self, handler, query):
        self.server.log.clear()
        return self.json(200, {})

    def bucket(self, handler, query):
        spec = self.json_body(handler)
        name = spec["name"]
        self.server.store.add_bucket(name, spec.get("elsewhere"))
        return self.json(200, {"name": name})

    def clock(self, handler, query):
        self.server.clock_offset = float(self.json_body(handler).get("offset", 0))
        return self.json(200, {"offset": self.server.clock_offset})

    def health(self, handler, query):
        return self.json(200, {"ok": True})


# ---------------------------------------------------------------------------------------------
# Servers and the command line.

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


TLS_HANDSHAKE_RECORD = 0x16  # first byte of a TLS connection: a handshake record
TLS_HANDSHAKE_TIMEOUT = 30


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 1024
    tls_context = None  # with --tls: connections that open with a TLS handshake are TLS

    def finish_request(self, request, client_address):
        if self.tls_context is None:
            self.RequestHandlerClass(request, client_address, self)
            return
        # One port for both: a TLS client speaks first with a handshake record, an HTTP client
        # with a request line.
        try:
            request.settimeout(TLS_HANDSHAKE_TIMEOUT)
            first = request.recv(1, socket.MSG_PEEK)
            if not first:
                return
            if first[0] != TLS_HANDSHAKE_RECORD:
                request.settimeout(None)
                self.RequestHandlerClass(request, client_address, self)
                return
            secure = self.tls_context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError) as err:
            # A refused handshake (an untrusted certificate, a name that does not match) ends
            # here, before any request; noted for tests that look at it.
            self.log.note_handshake_failure(client_address, err)
            return
        try:
            secure.settimeout(None)
            self.RequestHandlerClass(secure, client_address, self)
        finally:
            try:
                secure.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            secure.close()

    def server_bind(self):
        # Skip HTTPServer's reverse lookup of the bound address.
        TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def attach(self, config, store, faults, log, admin_of, shared_clock):
        self.config = config
        self.store = store
        self.faults = faults
        self.log = log
        self.admin = admin_of(self)
        self.clock = shared_clock

    @property
    def clock_offset(self):
        return self.clock["offset"]

    @clock_offset.setter
    def clock_offset(self, value):
        self.clock["offset"] = value

    def now(self):
        return time.time() + self.clock["offset"]

    def handle_error(self, request, client_address):
        if self.config.verbose:
            super().handle_error(request, client_address)


class Server6(Server):
    address_family = socket.AF_INET6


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

