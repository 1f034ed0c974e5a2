"""What the service keeps: content as immutable blobs of 1 MiB blocks (shared, never copied or
joined), the pattern blobs of the --digest-only mode, objects, multipart uploads and buckets.
Store holds the buckets; its lock guards every bucket's objects and uploads, and callers take it
(`with store.lock`) around each read or change of them. Blobs are immutable and need no lock.
"""

import hashlib
import struct
import threading
import time

BLOCK = 1 << 20  # bodies move in blocks of this size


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
