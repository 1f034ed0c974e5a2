"""Addressing: which bucket and key a request names (CNAME, virtual host or path style), the
operation it stands for, and the rules for bucket and object names. Pure functions, safe from
any thread.
"""

import ipaddress
import re
from urllib.parse import unquote_plus, unquote_to_bytes

BUCKET_NAME_RE = re.compile(r"^[a-z0-9][a-z0-9-]{1,61}[a-z0-9]$")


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
