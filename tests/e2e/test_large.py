"""Bodies over 4 GiB, where 32-bit lengths break: a sparse file of 4 GiB + 1 MiB uploaded with
`-m normal -s`, and an object of that size downloaded by name (the library's GetObjectToFile),
against the emulator's --digest-only mode, which keeps a body's length and MD5 only and serves a
reproducible pattern, so that nothing of that size sits in memory. Content-Length, Content-MD5,
the saved size and the size text must be right.

Under Wine the download cannot succeed: Wine's WinHTTP (8.0) reads an answer's Content-Length
as a 32-bit number (clamped to 2147483647) and ends the body there. There the test checks that the
transport, which knows the announced length, reports the cut body instead of a saved file that
looks whole. Windows itself handles such lengths; the upload works under Wine too.

Slow (minutes, and 4 GiB of free disk for the downloaded file): runs only with ZUQ_SLOW_TESTS=1.
"""

import base64
import hashlib
import os
import shutil
import time
import unittest

from e2e_support import BUCKET, KEY_ID, SECRET, WINDOWS, ProbeTestCase, program_path

SIZE = (4 << 30) + (1 << 20)
SIZE_TEXT = "%dKB" % (SIZE // 1024)
# Marks in the otherwise sparse file: at its start, across the 4 GiB line, and at its end.
MARKS = [(0, b"first bytes"), ((4 << 30) - 5, b"over the 4 GiB line"),
         (SIZE - 9, b"last byte")]
PATTERN_BLOCK = 1 << 20


def md5_of_file(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        while True:
            block = f.read(8 << 20)
            if not block:
                return digest.digest()
            digest.update(block)


def pattern_block(index):
    """Block `index` of what a --digest-only object serves, written here on its own: the index as
    8 bytes, big endian, then the bytes 8, 9, ... of the run 0, 1, ..., 250, 0, 1, ..."""
    run = bytes(i % 251 for i in range(PATTERN_BLOCK))
    return index.to_bytes(8, "big") + run[8:]


@unittest.skipUnless(os.environ.get("ZUQ_SLOW_TESTS") == "1", "slow: set ZUQ_SLOW_TESTS=1")
class LargeBodyTest(ProbeTestCase):
    emulator_options = dict(ProbeTestCase.emulator_options, extra_args=["--digest-only"])

    def setUp(self):
        super().setUp()
        free = shutil.disk_usage(self.cwd).free
        if free < SIZE + (1 << 30):
            self.skipTest("needs %d bytes free in %s, %d are" % (SIZE + (1 << 30), self.cwd, free))

    def probe(self, *args):
        started = time.monotonic()
        run = self.run_probe(*args, "-i", KEY_ID, "-k", SECRET, "-p", self.endpoint,
                             "-b", BUCKET, "-a", "127.0.0.1", timeout=3000)
        print("\n  %s took %.1f s" % (args[0], time.monotonic() - started), flush=True)
        return run

    def test_sparse_file_over_4_gib_uploads_with_the_right_length_and_digest(self):
        source = os.path.join(self.cwd, "big.bin")  # removed with the directory
        with open(source, "wb") as f:
            f.truncate(SIZE)
            for offset, mark in MARKS:
                f.seek(offset)
                f.write(mark)
        digest = md5_of_file(source)
        run = self.probe("--upload", "-m", "normal", "-s", program_path(source))
        self.assertIn("正在进行文件上传(normal)......[√]", run.stdout, run.stdout)
        self.assertIn("上传文件的大小：%s" % SIZE_TEXT, run.stdout)
        [put] = [r for r in self.emu.requests() if r["method"] == "PUT"]
        sent = {name.lower(): value for name, value in put["headers"].items()}
        self.assertEqual(sent.get("content-length"), str(SIZE))
        self.assertEqual(sent.get("content-md5"), base64.b64encode(digest).decode())
        # 200: the emulator's own digest of the bytes it received matched Content-MD5.
        self.assertEqual(put["status"], 200)
        # The probe removed its object.
        self.assertEqual(self.emu.objects(BUCKET), [], self.emu.requests())
        self.assertSecretNowhere(run)

    def test_object_over_4_gib_downloads_by_name_whole(self):
        # The emulator digests the pattern it will serve: seconds, more on a busy machine.
        made = self.emu.admin("PUT", "object", {"bucket": BUCKET, "key": "big.bin",
                                                "size": SIZE}, timeout=900)[1]
        self.assertEqual(made["size"], SIZE)
        run = self.probe("--download", "-o", "big.bin", "-t", "saved.bin")
        saved = os.path.join(self.cwd, "saved.bin")
        self.addCleanup(lambda: os.path.exists(saved) and os.remove(saved))
        if WINDOWS:
            self.assertIn("正在进行文件下载......[×]", run.stdout, run.stdout)
            self.assertRegex(run.stdout, r'Get "http://%s\.%s/big\.bin": unexpected EOF '
                             r'\(transfer closed with [0-9]+ bytes remaining to read\)'
                             % (BUCKET, self.emu.endpoint.replace(".", r"\.")))
            self.assertNotIn("文件下载成功", run.stdout)
            return
        self.assertIn("正在进行文件下载......[√]", run.stdout, run.stdout)
        self.assertIn("下载文件大小：%s" % SIZE_TEXT, run.stdout)
        self.assertEqual(os.path.getsize(saved), SIZE)
        with open(saved, "rb") as f:
            for index in (0, (4 << 30) // PATTERN_BLOCK - 1, (4 << 30) // PATTERN_BLOCK):
                f.seek(index * PATTERN_BLOCK)
                self.assertEqual(f.read(PATTERN_BLOCK), pattern_block(index), index)
        self.assertEqual(md5_of_file(saved).hex(), made["md5"])
        [get] = [r for r in self.emu.requests() if r["method"] == "GET" and r["key"]]
        self.assertEqual(get["status"], 200)


if __name__ == "__main__":
    unittest.main()
