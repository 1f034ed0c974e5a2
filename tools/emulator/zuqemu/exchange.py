"""The HTTP exchange: one connection's requests, each parsed with its header lines kept raw (the
signature is checked over them), its body read as framed with 100 Continue sent only on demand,
the answer written, and the fault that bends it applied. Admin requests go to the server's
Admin; every other request goes to `serve`, which the service (service.Handler) supplies.
Each connection runs on a thread of its own; shared state lives on the server.
"""

import socket
import sys
import time
import traceback
from http.server import BaseHTTPRequestHandler

from .addressing import classify, parse_query, resolve_address
from .answers import CODE_FOR_STATUS, REASONS, SERVER_NAME, error_answer, http_date, new_request_id
from .bodies import BodyError, framed_blocks, framing, gather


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
        return framing(self.header("Transfer-Encoding"), self.header("Content-Length"))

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
        if (yield from framed_blocks(self.rfile, kind, length, limit)):
            self.body_state = "read"

    def read_body(self, keep_bytes=False):
        """The whole body as a Blob with its MD5. In the --digest-only mode the bytes are
        dropped unless `keep_bytes` (a request document)."""
        return gather(self.body_blocks(), self.server.config.digest_only and not keep_bytes)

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
        # The Date follows the emulator's clock, so a moved clock shows to the client as skew.
        headers = [("Server", SERVER_NAME), ("Date", http_date(self.server.now())),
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
        self.answer_code = answer.error_code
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
            answer = fault.answer(self.request_id, address.hostname)
        else:
            answer = self.serve(op, address, raw_query, params)
        if fault.drop == "mid_body" and not answer.length and self.command != "HEAD":
            self.settle_body()
            self.abort_connection()  # nothing to cut short: the answer is lost whole
            return
        self.write_answer(answer, fault)
