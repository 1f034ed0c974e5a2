"""Request bodies: the framing a request announces (Content-Length or chunked), its body read
in blocks of up to BLOCK bytes, and the body gathered into a Blob with its MD5 (hashed on a
second thread while the next block arrives). One body belongs to one connection's thread.
"""

import hashlib
import queue
import threading

from .store import BLOCK, Blob, PatternBlob


class BodyError(Exception):
    """The request body could not be read as framed (short, malformed chunking)."""


def framing(transfer_encoding, content_length):
    """("chunked", None) or ("length", N) from the two header values; raises BodyError."""
    if "chunked" in transfer_encoding.lower():
        return "chunked", None
    length = content_length.strip()
    if not length:
        return "length", 0
    if not length.isdigit():
        raise BodyError("bad Content-Length")
    return "length", int(length)


def framed_blocks(rfile, kind, length, limit=None):
    """Yields the body in blocks of up to BLOCK bytes; stops after `limit` bytes when given (the
    rest stays unread). Returns True when the body was read to its end."""
    taken = 0
    if kind == "length":
        remaining = length
        while remaining > 0:
            want = min(remaining, BLOCK)
            if limit is not None:
                want = min(want, limit - taken)
                if want <= 0:
                    return False
            block = rfile.read(want)
            if not block:
                raise BodyError("body shorter than Content-Length")
            remaining -= len(block)
            taken += len(block)
            yield block
        return True
    pending = bytearray()
    while True:
        line = rfile.readline(65537)
        if not line:
            raise BodyError("body ended inside chunked framing")
        try:
            size = int(line.split(b";", 1)[0].strip(), 16)
        except ValueError:
            raise BodyError("bad chunk size line") from None
        if size == 0:
            while rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                pass  # trailers
            break
        while size > 0:
            piece = rfile.read(min(size, BLOCK))
            if not piece:
                raise BodyError("body ended inside a chunk")
            size -= len(piece)
            taken += len(piece)
            pending += piece
            if len(pending) >= BLOCK:
                yield bytes(pending)
                pending.clear()
            if limit is not None and taken >= limit:
                return False
        rfile.readline(65537)  # CRLF after the chunk data
    if pending:
        yield bytes(pending)
    return True


def gather(blocks, digest_only):
    """The blocks as a Blob with its MD5. The digest runs on a second thread, block by block,
    while the next block arrives, so hashing and receiving overlap. With `digest_only` the bytes
    are dropped: a PatternBlob keeps only the length and the MD5."""
    if digest_only:
        # Hashed here, block by block: no block waits for a hashing thread in memory.
        digest = hashlib.md5()
        size = 0
        for block in blocks:
            digest.update(block)
            size += len(block)
        return PatternBlob(size, digest.digest())
    hasher = _BackgroundDigest()
    kept = []
    size = 0
    try:
        for block in blocks:
            hasher.feed(block)
            kept.append(block)
            size += len(block)
    finally:
        digest = hasher.finish()
    return Blob(kept, size, digest)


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
