"""The request log behind /_admin/requests: one entry per service request (method, path and
query as sent, host, headers, op, bucket, key, request id, TLS or not, status, error code, fault,
the body of a completion), the last MAX_LOGGED_REQUESTS of them, and the texts of failed TLS
handshakes. Safe from several threads: entries are added and read under the log's lock; an
entry's answer fields are filled in by the one thread that serves its request.
"""

import ssl
import threading

MAX_LOGGED_REQUESTS = 20000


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
