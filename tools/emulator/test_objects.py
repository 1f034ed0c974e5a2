"""Object requests: put, get, delete, append, and the integrity of request bodies."""

import base64
import hashlib
import os
import unittest

from emulator_harness import EmulatorTestCase


def md5_b64(data):
    return base64.b64encode(hashlib.md5(data).digest()).decode()


class ObjectTest(EmulatorTestCase):
    def test_put_get_delete(self):
        data = os.urandom(3 * (1 << 20) + 17)  # several blocks and a tail
        response = self.emu.request("PUT", "bucket", "big.bin", body=data,
                                    headers={"Content-Type": "image/png"})
        self.assertEqual(response.status, 200)
        etag = '"%s"' % hashlib.md5(data).hexdigest().upper()
        self.assertEqual(response.header("ETag"), etag)
        self.assertEqual(self.emu.objects("bucket"), [
            {"key": "big.bin", "size": len(data), "md5": hashlib.md5(data).hexdigest(),
             "etag": etag, "type": "Normal", "content_type": "image/png"}])
        got = self.emu.request("GET", "bucket", "big.bin")
        self.assertEqual((got.status, got.body, got.header("Content-Type")),
                         (200, data, "image/png"))
        deleted = self.emu.request("DELETE", "bucket", "big.bin")
        self.assertEqual((deleted.status, deleted.body), (204, b""))
        self.assertServiceError(self.emu.request("GET", "bucket", "big.bin"), 404, "NoSuchKey",
                                "The specified key does not exist")
        # deleting what is not there still answers 204
        self.assertEqual(self.emu.request("DELETE", "bucket", "big.bin").status, 204)

    def test_put_without_type_and_empty_body(self):
        response = self.emu.request("PUT", "bucket", "empty", body=b"")
        self.assertEqual(response.status, 200)
        self.assertEqual(self.emu.requests()[-1]["headers"]["Content-MD5"], md5_b64(b""))
        got = self.emu.request("GET", "bucket", "empty")
        self.assertEqual((got.body, got.header("Content-Type")), (b"", "application/octet-stream"))

    def test_content_md5_must_match(self):
        cases = [(md5_b64(b"other"), 400, "BadDigest"), ("not base64!", 400, "InvalidDigest"),
                 (base64.b64encode(b"short").decode(), 400, "InvalidDigest")]
        for value, status, code in cases:
            with self.subTest(value=value):
                response = self.emu.request("PUT", "bucket", "k", body=b"payload",
                                            content_md5=value)
                self.assertServiceError(response, status, code)
        self.assertEqual(self.emu.objects("bucket"), [])

    def test_chunked_body_with_digest(self):
        data = os.urandom(2 * (1 << 20) + 5)
        response = self.emu.request("PUT", "bucket", "c", body=data, chunked=True)
        self.assertEqual(response.status, 200, response)
        self.assertEqual(self.emu.object("bucket", "c"), data)
        response = self.emu.request("PUT", "bucket", "c", body=data, chunked=True,
                                    content_md5=md5_b64(b"x"))
        self.assertServiceError(response, 400, "BadDigest")

    def test_expect_continue(self):
        # accepted: 100 Continue, then the body
        response = self.emu.request("PUT", "bucket", "e", body=b"abc", expect_continue=True)
        self.assertEqual(response.status, 200)
        self.assertEqual(self.emu.object("bucket", "e"), b"abc")
        # refused before the body is sent: the final answer comes without 100 Continue
        response = self.emu.request("PUT", "bucket", "e", body=b"xyz", secret="WRONG",
                                    expect_continue=True)
        self.assertServiceError(response, 403, "SignatureDoesNotMatch")
        self.assertEqual(response.header("Connection"), "close")
        self.assertEqual(self.emu.object("bucket", "e"), b"abc")

    def test_head_and_range(self):
        self.emu.put_object("bucket", "r", b"0123456789")
        head = self.emu.request("HEAD", "bucket", "r")
        self.assertEqual((head.status, head.header("Content-Length"), head.body),
                         (200, "10", b""))
        for value, status, body in (("bytes=2-4", 206, b"234"), ("bytes=7-", 206, b"789"),
                                    ("bytes=-3", 206, b"789"), ("bytes=9-100", 206, b"9"),
                                    ("bytes=20-30", 200, b"0123456789")):
            with self.subTest(range=value):
                got = self.emu.request("GET", "bucket", "r", headers={"Range": value})
                self.assertEqual((got.status, got.body), (status, body))

    def test_anonymous_get(self):
        self.emu.put_object("bucket", "public.txt", b"open", public=True)
        self.emu.put_object("bucket", "private.txt", b"closed")
        host = "bucket." + self.emu.endpoint
        got = self.emu.raw_request("GET", "/public.txt", host, {})
        self.assertEqual((got.status, got.body), (200, b"open"))
        self.assertServiceError(self.emu.raw_request("GET", "/private.txt", host, {}), 403,
                                "AccessDenied", "You do not have read permission on this object")
        self.assertServiceError(self.emu.raw_request("GET", "/gone.txt", host, {}), 404,
                                "NoSuchKey")

    def test_keep_alive_serves_several_requests_on_one_connection(self):
        import http.client
        conn = http.client.HTTPConnection("127.0.0.1", self.emu.port, timeout=10)
        try:
            ids = set()
            for _ in range(3):
                conn.request("GET", "/", headers={"Host": self.emu.endpoint})
                response = conn.getresponse()
                response.read()
                self.assertEqual(response.status, 200)
                ids.add(response.getheader("X-Zuq-Request-Id"))
            self.assertEqual(len(ids), 3)
        finally:
            conn.close()


class AppendTest(EmulatorTestCase):
    def append(self, position, data, key="log"):
        return self.emu.request("POST", "bucket", key, query="append&position=%d" % position,
                                body=data)

    def test_positions(self):
        steps = [(0, b"abc", 3), (3, b"YourObjectValueasfdsadfkasdjf", 32), (32, b"abc", 35)]
        for position, data, following in steps:
            response = self.append(position, data)
            self.assertEqual(response.status, 200, response)
            self.assertEqual(response.header("X-Zuq-Next-Append-Position"), str(following))
        content = b"abcYourObjectValueasfdsadfkasdjfabc"
        self.assertEqual(self.emu.object("bucket", "log"), content)
        listed = self.emu.objects("bucket")[0]
        self.assertEqual((listed["type"], listed["md5"]),
                         ("Appendable", hashlib.md5(content).hexdigest()))

    def test_refusals(self):
        self.append(0, b"abc")
        for position in (0, 2, 4):
            with self.subTest(position=position):
                response = self.append(position, b"x")
                self.assertServiceError(response, 409, "PositionNotEqualToLength")
                self.assertEqual(response.header("X-Zuq-Next-Append-Position"), "3")
        self.assertServiceError(self.append(1, b"x", key="new"), 409, "PositionNotEqualToLength")
        self.emu.request("PUT", "bucket", "normal", body=b"abc")
        self.assertServiceError(self.append(3, b"x", key="normal"), 409, "ObjectNotAppendable")
        self.assertEqual(self.emu.object("bucket", "log"), b"abc")
        response = self.emu.request("POST", "bucket", "log", query="append&position=x",
                                    body=b"x")
        self.assertServiceError(response, 400, "InvalidArgument")

    def test_seeded_appendable_object_continues(self):
        self.emu.put_object("bucket", "log", b"12345", appendable=True)
        self.assertEqual(self.append(5, b"6").header("X-Zuq-Next-Append-Position"), "6")
        self.assertEqual(self.emu.object("bucket", "log"), b"123456")

    def test_put_replaces_appendable(self):
        self.append(0, b"abc")
        self.emu.request("PUT", "bucket", "log", body=b"z")
        self.assertServiceError(self.append(1, b"x"), 409, "ObjectNotAppendable")


if __name__ == "__main__":
    unittest.main()
