"""The storage service: each request checked in the service's order (bucket name, bucket,
endpoint, signature, Date, key), then one object or multipart operation on the store: put, get
(with a range), head, delete, append, initiate, part, complete, abort, and the bucket and
service listings. Handler is one connection's exchange (exchange.Exchange) with the service
added; the store's lock guards what requests on several connections share.
"""

import base64
import binascii
import email.utils
import hashlib
import hmac
import re
import uuid
import xml.etree.ElementTree as ElementTree
from urllib.parse import quote

from .addressing import BUCKET_NAME_RE, valid_object_name
from .answers import SERVER_NAME, Answer, error_answer, http_date, xml_document
from .exchange import Exchange
from .signing import canonical_resource, signature, string_to_sign
from .store import Blob, PatternBlob, StoredObject, Upload, quoted_etag

MAX_COMPLETE_BODY = 16 << 20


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
