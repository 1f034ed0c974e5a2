"""Request signing as the service checks it: the string to sign is rebuilt from the request as
received (method, Content-MD5, Content-Type, Date, x-zuq- headers, the resource), then signed
with HMAC-SHA1. Pure functions, safe from any thread.
"""

import base64
import hashlib
import hmac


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
