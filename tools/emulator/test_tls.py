"""The emulator with --tls: one port answers TLS and plain HTTP, the request log tells them apart,
and a client that does not trust the certificate gets no further than the handshake. And the
--digest-only mode: bodies are kept as length and MD5, objects serve a reproducible pattern."""

import hashlib
import shutil
import ssl
import struct
import tempfile
import time
import unittest

import tls_certs
from emulator_harness import Emulator, EmulatorTestCase

BLOCK = 1 << 20


def expected_pattern(size):
    """The bytes a --digest-only object of `size` bytes serves, built here on their own."""
    run = bytes(i % 251 for i in range(BLOCK))
    out = b"".join(struct.pack(">Q", n) + run[8:] for n in range((size + BLOCK - 1) // BLOCK))
    return out[:size]


@unittest.skipUnless(tls_certs.available(), "needs the openssl command")
class TlsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zuq-tls-")
        cls.pki = tls_certs.TestPki(cls.dir)
        cert, key = cls.pki.server("server", dns=["localhost", "bucket.localhost"],
                                   ips=["127.0.0.1"])
        cls.emu = Emulator(extra_args=["--tls", cert, key]).start()
        cls.trusting = ssl.create_default_context(cafile=cls.pki.ca_cert)

    @classmethod
    def tearDownClass(cls):
        cls.emu.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        self.emu.reset()

    def test_one_port_answers_tls_and_plain_http(self):
        put = self.emu.request("PUT", "bucket", "k.txt", body=b"over tls",
                               tls_context=self.trusting)
        self.assertEqual(put.status, 200, put)
        plain = self.emu.request("GET", "bucket", "k.txt")
        self.assertEqual((plain.status, plain.body), (200, b"over tls"))
        got = self.emu.request("GET", "bucket", "k.txt", style="path", tls_context=self.trusting)
        self.assertEqual((got.status, got.body), (200, b"over tls"))
        self.assertEqual([(r["method"], r["host"].split(":")[0], r["tls"])
                          for r in self.emu.requests()],
                         [("PUT", "bucket.localhost", True), ("GET", "bucket.localhost", False),
                          ("GET", "127.0.0.1", True)])

    def test_untrusting_client_stops_at_the_handshake(self):
        with self.assertRaises(ssl.SSLCertVerificationError):
            self.emu.request("PUT", "bucket", "k.txt", body=b"x",
                             tls_context=ssl.create_default_context())
        self.assertEqual(self.emu.requests(), [])
        self.assertEqual(self.emu.objects("bucket"), [])
        # The emulator notes the failure once the client's alert has reached it.
        deadline = time.monotonic() + 10
        failures = self.emu.handshake_failures()
        while not failures and time.monotonic() < deadline:
            time.sleep(0.05)
            failures = self.emu.handshake_failures()
        self.assertEqual(len(failures), 1, failures)
        self.assertIn("unknown ca", failures[0])

    def test_bad_certificate_files_are_refused(self):
        emu = Emulator(extra_args=["--tls", self.pki.ca_cert, self.dir + "/missing.key"])
        with self.assertRaises(Exception) as caught:
            emu.start()
        self.assertIn("--tls", str(caught.exception))


class DigestOnlyTest(EmulatorTestCase):
    emulator_options = {"extra_args": ["--digest-only"]}

    def test_put_keeps_length_and_digest_and_get_serves_the_pattern(self):
        body = bytes(range(256)) * 12289  # a little over 3 MiB, not a whole number of blocks
        self.assertEqual(self.emu.request("PUT", "bucket", "big", body=body).status, 200)
        [listed] = self.emu.objects("bucket")
        self.assertEqual((listed["size"], listed["md5"]), (len(body), hashlib.md5(body).hexdigest()))
        got = self.emu.request("GET", "bucket", "big")
        self.assertEqual(got.status, 200)
        self.assertEqual(got.body, expected_pattern(len(body)))
        ranged = self.emu.request("GET", "bucket", "big",
                                  headers={"Range": "bytes=%d-%d" % (BLOCK - 3, 2 * BLOCK + 4)})
        self.assertEqual(ranged.status, 206)
        self.assertEqual(ranged.body, expected_pattern(len(body))[BLOCK - 3:2 * BLOCK + 5])

    def test_a_wrong_digest_is_still_refused(self):
        answer = self.emu.request("PUT", "bucket", "big", body=b"abc",
                                  content_md5="AAAAAAAAAAAAAAAAAAAAAA==")
        self.assertEqual((answer.status, answer.error_code()), (400, "BadDigest"))

    def test_admin_put_by_size(self):
        made = self.emu.admin("PUT", "object", {"bucket": "bucket", "key": "sized",
                                                "size": 5 * BLOCK + 7})[1]
        pattern = expected_pattern(5 * BLOCK + 7)
        self.assertEqual(made["md5"], hashlib.md5(pattern).hexdigest())
        got = self.emu.request("GET", "bucket", "sized")
        self.assertEqual(got.header("Content-Length"), str(len(pattern)))
        self.assertEqual(got.body, pattern)


if __name__ == "__main__":
    unittest.main()
