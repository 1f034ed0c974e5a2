"""Which bucket and key a request names: virtual host, path style, CNAME, service root."""

import unittest

from emulator_harness import EmulatorTestCase
from zuqemu import addressing


class ResolveTest(unittest.TestCase):
    def test_forms(self):
        cnames = {"cdn.example.com": "bucket", "files.localhost": "other"}
        cases = [
            ("b.localhost:8080", "/dir%2Fa+b.txt", "vhost", "b", b"dir/a b.txt"),
            ("b.localhost", "/", "vhost", "b", b""),
            ("B.LocalHost:1", "/k", "vhost", "B", b"k"),  # the bucket keeps its case
            ("127.0.0.1:8080", "/b/dir%2Fa+b.txt", "path", "b", b"dir/a b.txt"),
            ("127.0.0.1:8080", "/b/", "path", "b", b""),
            ("127.0.0.1:8080", "/", "path", "", b""),
            ("[::1]:8080", "/b/k", "path", "b", b"k"),
            ("localhost:8080", "/", "path", "", b""),
            # an object path on the bare service domain reads its first segment as the bucket
            ("localhost:8080", "/k.txt", "path", "k.txt", b""),
            ("cdn.example.com:80", "/dir%2Fk", "cname", "bucket", b"dir/k"),
            ("CDN.example.com", "/k", "cname", "bucket", b"k"),
            ("files.localhost:9", "/k", "cname", "other", b"k"),  # a CNAME wins over BUCKET.DOMAIN
        ]
        for host, path, style, bucket, key in cases:
            with self.subTest(host=host, path=path):
                address = addressing.resolve_address(host, path, "localhost", cnames)
                self.assertEqual((address.style, address.bucket, address.key_bytes),
                                 (style, bucket, key))


class AddressingTest(EmulatorTestCase):
    emulator_options = {"buckets": ["bucket", "other"],
                        "cnames": {"cdn.example.com": "bucket"}}

    def test_three_forms_reach_the_same_object(self):
        key = "dir/a b+c~\u4e2d\u6587.txt"
        self.assertEqual(self.emu.request("PUT", "bucket", key, body=b"v").status, 200)
        self.assertEqual([o["key"] for o in self.emu.objects("bucket")], [key])
        for style, host in (("vhost", None), ("path", None),
                            ("cname", "cdn.example.com:%d" % self.emu.port)):
            with self.subTest(style=style):
                response = self.emu.request("GET", "bucket", key, style=style, host=host)
                self.assertEqual((response.status, response.body), (200, b"v"))
        paths = [r["path"] for r in self.emu.requests()]
        escaped = "dir%2Fa+b%2Bc~%E4%B8%AD%E6%96%87.txt"
        self.assertEqual(paths, ["/" + escaped, "/" + escaped, "/bucket/" + escaped,
                                 "/" + escaped])

    def test_cname_signs_the_bucket_in_the_resource(self):
        response = self.emu.request("PUT", "bucket", "k", body=b"v", style="cname",
                                    host="cdn.example.com")
        self.assertEqual(response.status, 200, response)
        # the same request signed for the other bucket does not match the CNAME's bucket
        response = self.emu.request("PUT", "other", "k", body=b"v", style="cname",
                                    host="cdn.example.com")
        self.assertServiceError(response, 403, "SignatureDoesNotMatch")

    def test_service_root_answers_plain_get(self):
        for host, method in ((self.emu.endpoint, "GET"), (self.emu.ip_endpoint, "GET"),
                             (self.emu.endpoint, "HEAD")):
            with self.subTest(host=host, method=method):
                response = self.emu.raw_request(method, "/", host, {})
                self.assertEqual(response.status, 200)
                self.assertEqual(response.header_values("Server"), ["VexmorZUQ"])
                self.assertTrue(response.header("X-Zuq-Request-Id"))
        listing = self.emu.request("GET", "", "", style="path")
        self.assertIn(b"<Bucket>other</Bucket>", listing.body)

    def test_bucket_and_object_names(self):
        cases = [
            (("GET", "nosuch", "k"), 404, "NoSuchBucket", "The specified bucket does not exist"),
            (("GET", "Bad_Name", "k"), 400, "InvalidBucketName",
             "The specified bucket is not valid"),
            (("GET", "ab", "k"), 400, "InvalidBucketName", None),
            (("PUT", "bucket", "/leading-slash"), 400, "InvalidObjectName",
             "The specified object is not valid"),
            (("PUT", "bucket", "x" * 1024), 400, "InvalidObjectName", None),
        ]
        for (method, bucket, key), status, code, message in cases:
            for style in ("vhost", "path"):
                with self.subTest(bucket=bucket, key=key[:20], style=style):
                    body = b"v" if method == "PUT" else None
                    response = self.emu.request(method, bucket, key, body=body, style=style)
                    self.assertServiceError(response, status, code, message)

    def test_cname_flag_on_the_service_endpoint_names_the_key_as_bucket(self):
        # A client in CNAME mode against the plain service domain sends /KEY to localhost.
        response = self.emu.request("PUT", "bucket", "My_Object.txt", body=b"v",
                                    host=self.emu.endpoint, style="cname")
        self.assertServiceError(response, 400, "InvalidBucketName")


if __name__ == "__main__":
    unittest.main()
