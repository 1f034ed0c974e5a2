"""Fault injection: the rules tests add through the admin interface (which requests they hit,
and how the answer is bent: another status or body, a redirect, delays, dropped connections,
held requests, changed headers) and the book that counts requests against them. FaultBook is
safe from several threads; a Fault's counters change only under the book's lock.
"""

import threading

from .answers import CODE_FOR_STATUS, ERRORS, Answer, error_answer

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

    def answer(self, request_id, host_id):
        """The answer that replaces the service's (when `replaces_answer`)."""
        if self.redirect is not None:
            return Answer(int(self.status or 302), [("Location", self.redirect)],
                          (self.body or "").encode("utf-8"))
        status = int(self.status or 500)
        if self.empty_body:
            return Answer(status)
        if self.body is not None:
            return Answer(status, [("Content-Type", self.content_type or "text/plain")],
                          self.body.encode("utf-8"))
        code = self.code or CODE_FOR_STATUS.get(status, "InternalError")
        message = self.message
        if message is None:
            message = ERRORS.get(code, (0, "Injected error."))[1]
        return error_answer(code, request_id, host_id, status=status, message=message)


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
