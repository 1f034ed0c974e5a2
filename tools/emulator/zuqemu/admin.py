"""The admin interface under /_admin/: JSON in and out, no authentication, never logged,
counted or faulted. Resets, fault rules, objects seeded and inspected, uploads, the request log,
failed handshakes, buckets and the clock offset. Each call runs on its connection's thread; what
it touches is guarded by the store's, book's and log's own locks.
"""

import json
from urllib.parse import parse_qs

from .answers import Answer
from .store import PatternBlob, StoredObject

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
