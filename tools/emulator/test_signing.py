"""The string to sign the emulator rebuilds, and the authentication errors it answers."""

import email.utils
import time
import unittest

from emulator_harness import EmulatorTestCase, http_date, sign, text_to_sign
from zuqemu import addressing, signing

DATE = "Tue, 15 Dec 2026 02:32:24 GMT"


class StringToSignTest(unittest.TestCase):
    """Pinned against the request signing rules, byte for byte."""

    def test_get_without_options_signs_two_empty_lines_date_and_resource(self):
        text = signing.string_to_sign("GET", [("Date", DATE), ("Host", "b.localhost")],
                                      signing.canonical_resource("bucket", "key", ""))
        self.assertEqual(text, b"GET\n\n\n" + DATE.encode() + b"\n/bucket/key")

    def test_put_signs_digest_and_type(self):
        fields = [("Content-Type", b"text/plain"), ("Content-MD5", b"XrY7u+Ae7tCTyyK7j1rNww=="),
                  ("Date", DATE.encode()), ("Content-Length", b"11")]
        text = signing.string_to_sign("put", fields,
                                      signing.canonical_resource("b", "a.txt", ""))
        self.assertEqual(text, b"PUT\nXrY7u+Ae7tCTyyK7j1rNww==\ntext/plain\n" + DATE.encode() +
                         b"\n/b/a.txt")

    def test_service_headers(self):
        cases = [
            # upper-case prefix is lower-cased; the value keeps its spaces
            ([("X-ZUQ-Meta-A", b" v ")], b"x-zuq-meta-a: v \n"),
            # sorted by name whatever the order they came in
            ([("X-Zuq-B", b"2"), ("X-Zuq-A", b"1")], b"x-zuq-a:1\nx-zuq-b:2\n"),
            # hyphen sorts below a letter
            ([("X-Zuq-Ab", b"2"), ("X-Zuq-A-B", b"1")], b"x-zuq-a-b:1\nx-zuq-ab:2\n"),
            # "x-zuq-" later in the name is not the prefix
            ([("X-Not-X-Zuq-Thing", b"1")], b""),
            # only the first value of a repeated header
            ([("X-Zuq-Meta-A", b"first"), ("x-zuq-meta-a", b"second")],
             b"x-zuq-meta-a:first\n"),
        ]
        for fields, expected in cases:
            with self.subTest(fields=fields):
                text = signing.string_to_sign("GET", [("Date", DATE)] + fields, b"/b/k")
                self.assertEqual(text, b"GET\n\n\n" + DATE.encode() + b"\n" + expected +
                                 b"/b/k")

    def test_canonical_resource(self):
        cases = [
            (("b", "k", ""), b"/b/k"),
            (("b", "dir/a b.txt", ""), b"/b/dir/a b.txt"),  # raw key, not escaped
            (("b", "", "acl"), b"/b/?acl"),
            (("", "", "x"), b"/?x"),
            (("", "", ""), b"/"),
            (("b", "k", "uploads"), b"/b/k?uploads"),
            (("b", "k", "partNumber=3&uploadId=ABC"), b"/b/k?partNumber=3&uploadId=ABC"),
            (("b", "k", "uploadId=ABC"), b"/b/k?uploadId=ABC"),
            (("b", "k", "append&position=0"), b"/b/k?append&position=0"),
            (("b", "\u4e2d.txt", ""), "/b/\u4e2d.txt".encode("utf-8")),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(signing.canonical_resource(*args), expected)

    def test_signature_is_base64_hmac_sha1(self):
        # RFC 2202 test case 2: effcdf6ae5eb2fa2d27416d5f184df9c259a7c79
        self.assertEqual(signing.signature("Jefe", b"what do ya want for nothing?"),
                         "7/zfauXrL6LSdBbV8YTfnCWafHk=")


class KeyEscapingTest(unittest.TestCase):
    def test_unescape(self):
        cases = [("dir%2Fa+b.txt", b"dir/a b.txt"), ("a%2Bb", b"a+b"), ("plain-_.~", b"plain-_.~"),
                 ("%E4%B8%AD", "\u4e2d".encode()), ("raw/slash", b"raw/slash")]
        for escaped, raw in cases:
            with self.subTest(escaped=escaped):
                self.assertEqual(addressing.unescape_key(escaped), raw)


class AuthenticationTest(EmulatorTestCase):
    emulator_options = {"keys": [("AKID", "SECRET"), ("", "EMPTYIDSECRET"), ("OFF", "X")],
                        "disabled_keys": ["OFF"],
                        "buckets": ["bucket", "moved@zuq-other.example.com", "locked"],
                        "extra_args": ["--deny", "AKID:locked"]}

    def put(self, **kw):
        return self.emu.request("PUT", "bucket", "a.txt", body=b"hello", **kw)

    def test_signed_requests_pass_with_service_headers_and_sub_resources(self):
        headers = {"X-Zuq-Meta-B": "2", "X-ZUQ-Meta-A": " spaced value ",
                   "Content-Type": "text/plain"}
        self.assertEqual(self.put(headers=headers).status, 200)
        response = self.emu.request("POST", "bucket", "log.txt", query="append&position=0",
                                    body=b"x", headers=headers)
        self.assertEqual(response.status, 200, response)
        self.assertEqual(self.emu.request("GET", "bucket", "a.txt").body, b"hello")

    def test_empty_access_key_id(self):
        self.assertEqual(self.put(key_id="", secret="EMPTYIDSECRET").status, 200)

    def test_refusals(self):
        cases = [
            ({"key_id": "NOPE"}, 403, "InvalidAccessKeyId",
             "The ZUQ Access Key Id you provided does not exist in our records."),
            ({"secret": "WRONG"}, 403, "SignatureDoesNotMatch", "Check your key and signing method"),
            ({"key_id": "OFF", "secret": "X"}, 403, "UserDisable", "UserDisable"),
            ({"headers": {"Date": "yesterday"}}, 403, "AccessDenied", None),
            ({"signed": False}, 403, "AccessDenied", "AccessDenied"),
        ]
        for kw, status, code, message in cases:
            with self.subTest(kw=kw):
                self.assertServiceError(self.put(**kw), status, code, message)
        self.assertEqual(self.emu.objects("bucket"), [])

    def test_mismatch_shows_the_string_to_sign(self):
        response = self.put(secret="WRONG", headers={"X-Zuq-Meta-A": "v"})
        self.assertEqual(response.element("StringToSign"),
                         "PUT\n%s\n\n%s\nx-zuq-meta-a:v\n/bucket/a.txt" % (
                             "XUFAKrxLKna5cZ2REBfFkg==", self.emu.requests()[-1]["headers"]["Date"]))
        self.assertNotIn("SECRET", response.body.decode())

    def test_signature_over_a_changed_header_fails(self):
        date = http_date()
        good = sign("SECRET", text_to_sign("GET", {"Date": date}, "/bucket/a.txt"))
        headers = {"Date": date, "X-Zuq-Meta-A": "added after signing",
                   "Authorization": "ZUQ AKID:" + good}
        response = self.emu.raw_request("GET", "/a.txt", "bucket." + self.emu.endpoint, headers)
        self.assertServiceError(response, 403, "SignatureDoesNotMatch")

    def test_clock_skew(self):
        self.assertEqual(self.put().status, 200)
        self.emu.set_clock_offset(16 * 60)
        refused = self.put()
        self.assertServiceError(refused, 403, "RequestTimeTooSkewed")
        # Its answers' Date names the moved clock.
        served = email.utils.parsedate_to_datetime(refused.header("Date")).timestamp()
        self.assertAlmostEqual(served - time.time(), 16 * 60, delta=5)
        self.emu.set_clock_offset(-14 * 60)
        self.assertEqual(self.put().status, 200)

    def test_bucket_of_another_endpoint(self):
        response = self.emu.request("GET", "moved", "k")
        self.assertServiceError(response, 403, "AccessDenied", "The bucket you are attempting to "
                                "access must be addressed using the specified endpoint")
        self.assertEqual(response.element("Endpoint"), "zuq-other.example.com")

    def test_access_denied_for_a_key(self):
        self.assertServiceError(self.emu.request("GET", "locked", "k"), 403, "AccessDenied",
                                "AccessDenied")
        self.assertServiceError(self.emu.request("GET", "bucket", "k"), 404, "NoSuchKey")


if __name__ == "__main__":
    unittest.main()
