"""Multipart uploads: start, parts, completion, abort, and their refusals."""

import hashlib
import os
import unittest

from emulator_harness import EmulatorTestCase

PART = 102400


def xml_escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&#34;").replace("'", "&#39;"))


def part_list(parts):
    return ("<CompleteMultipartUpload>" + "".join(
        "<Part><PartNumber>%d</PartNumber><ETag>%s</ETag></Part>" % (n, xml_escape(e))
        for n, e in parts) + "</CompleteMultipartUpload>").encode()


class MultipartTest(EmulatorTestCase):
    key = "dir/movie clip.mp4"

    def initiate(self, key=None):
        response = self.emu.request("POST", "bucket", key or self.key, query="uploads",
                                    headers={"Content-Type": "video/mp4"})
        self.assertEqual(response.status, 200, response)
        self.assertEqual(response.element("Bucket"), "bucket")
        self.assertEqual(response.element("Key"), key or self.key)
        return response.element("UploadId")

    def part(self, upload_id, number, data, key=None):
        return self.emu.request("PUT", "bucket", key or self.key,
                                query="partNumber=%d&uploadId=%s" % (number, upload_id),
                                body=data, chunked=True)

    def complete(self, upload_id, parts, key=None):
        return self.emu.request("POST", "bucket", key or self.key,
                                query="uploadId=" + upload_id, body=part_list(parts))

    def test_round_trip_with_parts_out_of_order(self):
        upload_id = self.initiate()
        chunks = [os.urandom(PART), os.urandom(PART), os.urandom(PART // 2)]
        etags = {}
        for number in (3, 1, 2):
            response = self.part(upload_id, number, chunks[number - 1])
            self.assertEqual(response.status, 200, response)
            etags[number] = response.header("ETag")
            self.assertEqual(etags[number],
                             '"%s"' % hashlib.md5(chunks[number - 1]).hexdigest().upper())
        self.assertEqual(self.emu.uploads("bucket"), [
            {"key": self.key, "upload_id": upload_id, "parts": [1, 2, 3],
             "content_type": "video/mp4"}])
        response = self.complete(upload_id, [(n, etags[n]) for n in (1, 2, 3)])
        self.assertEqual(response.status, 200, response)
        self.assertEqual((response.element("Bucket"), response.element("Key")),
                         ("bucket", self.key))
        self.assertRegex(response.element("ETag"), r'^"[0-9A-F]{32}-3"$')
        self.assertIn('<ETag>&#34;', self.emu.requests()[-1]["body"])
        content = b"".join(chunks)
        self.assertEqual(self.emu.object("bucket", self.key), content)
        self.assertEqual(self.emu.objects("bucket")[0]["type"], "Multipart")
        self.assertEqual(self.emu.uploads("bucket"), [])
        got = self.emu.request("GET", "bucket", self.key)
        self.assertEqual((got.body, got.header("Content-Type")), (content, "video/mp4"))

    def test_part_reupload_replaces_and_unlisted_parts_are_dropped(self):
        upload_id = self.initiate()
        self.part(upload_id, 1, b"a" * PART)
        etag = self.part(upload_id, 1, b"b" * PART).header("ETag")
        self.part(upload_id, 2, b"unlisted")
        self.assertEqual(self.complete(upload_id, [(1, etag)]).status, 200)
        self.assertEqual(self.emu.object("bucket", self.key), b"b" * PART)

    def test_abort(self):
        upload_id = self.initiate()
        self.part(upload_id, 1, b"x")
        response = self.emu.request("DELETE", "bucket", self.key, query="uploadId=" + upload_id)
        self.assertEqual((response.status, response.body), (204, b""))
        self.assertEqual(self.emu.uploads("bucket"), [])
        self.assertEqual(self.emu.objects("bucket"), [])

    def test_unknown_upload(self):
        upload_id = self.initiate()
        other = self.initiate("other-key")
        requests = [
            ("PUT", self.key, "partNumber=1&uploadId=NOPE", b"x"),
            ("POST", self.key, "uploadId=NOPE", part_list([(1, '"A"')])),
            ("DELETE", self.key, "uploadId=NOPE", None),
            ("PUT", self.key, "partNumber=1&uploadId=" + other, b"x"),  # id of another key
        ]
        for method, key, query, body in requests:
            with self.subTest(method=method, query=query):
                response = self.emu.request(method, "bucket", key, query=query, body=body)
                self.assertServiceError(response, 404, "NoSuchUpload")
        self.emu.request("DELETE", "bucket", self.key, query="uploadId=" + upload_id)
        self.assertServiceError(self.part(upload_id, 1, b"x"), 404, "NoSuchUpload")

    def test_bad_part_lists(self):
        upload_id = self.initiate()
        etags = {n: self.part(upload_id, n, os.urandom(size)).header("ETag")
                 for n, size in ((1, PART), (2, 10), (3, PART))}
        cases = [
            ([(2, etags[2]), (1, etags[1])], "InvalidPartOrder"),
            ([(1, etags[1]), (1, etags[1])], "InvalidPartOrder"),
            ([(1, etags[1]), (4, '"00"')], "InvalidPart"),
            ([(1, etags[3])], "InvalidPart"),
            ([(1, etags[1]), (2, etags[2]), (3, etags[3])], "EntityTooSmall"),
            ([], "MalformedXML"),
        ]
        for parts, code in cases:
            with self.subTest(parts=parts):
                self.assertServiceError(self.complete(upload_id, parts), 400, code)
        for body in (b"<CompleteMultipartUpload><Part>", b"<Other/>"):
            response = self.emu.request("POST", "bucket", self.key,
                                        query="uploadId=" + upload_id, body=body)
            self.assertServiceError(response, 400, "MalformedXML")
        # none of these ended the upload
        self.assertEqual(self.emu.uploads("bucket")[0]["parts"], [1, 2, 3])
        self.assertEqual(self.complete(upload_id, [(1, etags[1]), (2, etags[2])]).status, 200)

    def test_part_numbers(self):
        upload_id = self.initiate()
        for number in (0, 10001):
            with self.subTest(number=number):
                self.assertServiceError(self.part(upload_id, number, b"x"), 400,
                                        "InvalidArgument")
        self.assertEqual(self.part(upload_id, 10000, b"x").status, 200)


if __name__ == "__main__":
    unittest.main()
