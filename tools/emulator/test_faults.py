"""Fault injection: which request a rule hits, and each way of breaking the answer."""

import http.client
import socket
import time
import unittest

from emulator_harness import EmulatorError, EmulatorTestCase, escape_key, http_date


class FaultTest(EmulatorTestCase):
    def put(self, key="k", data=b"data", **kw):
        return self.emu.request("PUT", "bucket", key, body=data, **kw)

    def test_nth_request_of_a_kind_fails_with_a_service_error(self):
        fault = self.emu.fault("put", nth=2, status=500, code="InternalError", message="boom")
        self.assertEqual(self.emu.request("GET", "bucket", "k").status, 404)  # other kinds
        self.assertEqual(self.put("a").status, 200)
        failed = self.put("b")
        self.assertServiceError(failed, 500, "InternalError", "boom")
        self.assertEqual(self.put("c").status, 200)
        self.assertEqual([o["key"] for o in self.emu.objects("bucket")], ["a", "c"])
        described = self.emu.faults()[0]
        self.assertEqual((described["id"], described["seen"], described["fired"]), (fault, 3, 1))
        self.assertEqual([r["fault"] for r in self.emu.requests()], [None, None, fault, None])

    def test_times(self):
        self.emu.fault("get", nth=2, times=2, status=503)
        self.emu.put_object("bucket", "k", b"v")
        statuses = [self.emu.request("GET", "bucket", "k").status for _ in range(5)]
        self.assertEqual(statuses, [200, 503, 503, 200, 200])
        self.emu.fault("delete", times=0, status=500)
        statuses = [self.emu.request("DELETE", "bucket", "k").status for _ in range(3)]
        self.assertEqual(statuses, [500, 500, 500])

    def test_every_operation_kind(self):
        init = self.emu.request("POST", "bucket", "m", query="uploads")
        upload_id = init.element("UploadId")
        calls = {
            "put": ("PUT", "", b"x"), "get": ("GET", "", None), "delete": ("DELETE", "", None),
            "append": ("POST", "append&position=0", b"x"), "initiate": ("POST", "uploads", None),
            "part": ("PUT", "partNumber=1&uploadId=" + upload_id, b"x"),
            "complete": ("POST", "uploadId=" + upload_id, b"<CompleteMultipartUpload/>"),
            "abort": ("DELETE", "uploadId=" + upload_id, None),
        }
        for op, (method, query, body) in calls.items():
            with self.subTest(op=op):
                self.emu.fault(op, status=503, code="ServiceUnavailable")
                response = self.emu.request(method, "bucket", "m", query=query, body=body)
                self.assertServiceError(response, 503, "ServiceUnavailable")
                self.emu.clear_faults()
        self.assertEqual(self.emu.uploads("bucket")[0]["parts"], [])  # nothing was carried out

    def test_part_number_and_key_filters(self):
        upload_id = self.emu.request("POST", "bucket", "m", query="uploads").element("UploadId")
        self.emu.fault("part", part_number=2, status=500)
        self.emu.fault("put", key="only-this", status=500)
        statuses = [self.emu.request("PUT", "bucket", "m", body=b"x",
                                     query="partNumber=%d&uploadId=%s" % (n, upload_id)).status
                    for n in (1, 2, 3, 2)]
        self.assertEqual(statuses, [200, 500, 200, 200])
        self.assertEqual([self.put(k).status for k in ("other", "only-this")], [200, 500])

    def test_answers_replaced(self):
        cases = [
            ({"status": 403, "empty_body": True}, 403, b"", None),
            ({"status": 502, "body": "<html>bad gateway</html>"}, 502,
             b"<html>bad gateway</html>", None),
            ({"redirect": "http://elsewhere.localhost/k"}, 302, b"",
             ("Location", "http://elsewhere.localhost/k")),
            ({"redirect": "http://x.localhost/", "status": 307}, 307, b"",
             ("Location", "http://x.localhost/")),
        ]
        for spec, status, body, header in cases:
            with self.subTest(spec=spec):
                self.emu.fault("put", **spec)
                response = self.put()
                self.assertEqual((response.status, response.body), (status, body))
                self.assertEqual(response.header("Server"), "VexmorZUQ")
                self.assertTrue(response.header("X-Zuq-Request-Id"))
                if header:
                    self.assertEqual(response.header(header[0]), header[1])
        self.assertEqual(self.emu.objects("bucket"), [])

    def test_perform_carries_out_the_request_behind_a_replaced_answer(self):
        self.emu.fault("put", status=500, perform=True)
        self.assertEqual(self.put(data=b"stored").status, 500)
        self.assertEqual(self.emu.object("bucket", "k"), b"stored")

    def test_headers_dropped_or_changed(self):
        self.emu.fault("root", drop_header="Server")
        response = self.emu.raw_request("GET", "/", self.emu.endpoint, {})
        self.assertEqual((response.status, response.header("Server")), (200, None))
        self.emu.fault("root", set_header={"Server": "nginx"})
        self.assertEqual(self.emu.raw_request("GET", "/", self.emu.endpoint, {})
                         .header_values("Server"), ["nginx"])
        self.emu.fault("append", set_header={"X-Zuq-Next-Append-Position": "abc"})
        self.emu.fault("append", nth=2, drop_header=["X-Zuq-Next-Append-Position"])
        first = self.emu.request("POST", "bucket", "a", query="append&position=0", body=b"x")
        second = self.emu.request("POST", "bucket", "a", query="append&position=1", body=b"y")
        self.assertEqual((first.status, first.header("X-Zuq-Next-Append-Position")),
                         (200, "abc"))
        self.assertEqual((second.status, second.header("X-Zuq-Next-Append-Position")),
                         (200, None))
        self.assertEqual(self.emu.object("bucket", "a"), b"xy")

    def test_delays(self):
        self.emu.put_object("bucket", "k", b"v" * 1000)
        self.emu.fault("get", delay_head=0.4)
        started = time.monotonic()
        self.assertEqual(self.emu.request("GET", "bucket", "k").status, 200)
        self.assertGreaterEqual(time.monotonic() - started, 0.4)

        self.emu.fault("get", delay_body=0.5)
        sock = self.signed_get_socket("k")
        started = time.monotonic()
        head = sock.recv(65536)
        head_time = time.monotonic() - started
        received = head.partition(b"\r\n\r\n")[2]
        while len(received) < 1000:
            received += sock.recv(65536)
        sock.close()
        self.assertTrue(head.startswith(b"HTTP/1.1 200 OK"))
        self.assertLess(head_time, 0.4)
        self.assertGreaterEqual(time.monotonic() - started, 0.5)
        self.assertEqual(received, b"v" * 1000)

    def signed_get_socket(self, key):
        """A raw socket that has sent a signed GET, for timing the answer's parts."""
        from emulator_harness import sign, text_to_sign
        date = http_date()
        auth = "ZUQ AKID:" + sign("SECRET", text_to_sign("GET", {"Date": date}, "/bucket/" + key))
        sock = socket.create_connection(("127.0.0.1", self.emu.port), timeout=5)
        sock.sendall(("GET /%s HTTP/1.1\r\nHost: bucket.%s\r\nDate: %s\r\nAuthorization: %s\r\n"
                      "\r\n" % (escape_key(key), self.emu.endpoint, date, auth)).encode())
        return sock

    def test_connection_dropped_before_the_head(self):
        self.emu.fault("put", drop="before_head")
        with self.assertRaises(http.client.RemoteDisconnected):
            self.put(data=b"x" * 100000)
        self.assertEqual(self.emu.objects("bucket"), [])
        self.emu.fault("put", drop="before_head", perform=True)
        with self.assertRaises(http.client.RemoteDisconnected):
            self.put(data=b"kept")
        self.assertEqual(self.emu.object("bucket", "k"), b"kept")
        self.assertEqual(self.emu.requests()[-1]["status"], "dropped")

    def test_connection_reset(self):
        self.emu.fault("get", drop="reset")
        with self.assertRaises(ConnectionResetError):
            self.emu.request("GET", "bucket", "k")

    def test_connection_closed_mid_body(self):
        self.emu.put_object("bucket", "k", bytes(range(256)) * 4000)
        self.emu.fault("get", drop="mid_body")
        sock = self.signed_get_socket("k")
        data = b""
        while True:
            piece = sock.recv(1 << 16)
            if not piece:
                break
            data += piece
        sock.close()
        head, _, body = data.partition(b"\r\n\r\n")
        self.assertIn(b"Content-Length: 1024000", head)
        self.assertEqual(body, (bytes(range(256)) * 4000)[:512000])

    def test_connection_closed_mid_request(self):
        self.emu.fault("put", drop="mid_request")
        with self.assertRaises((ConnectionError, http.client.RemoteDisconnected)):
            self.put(data=b"x" * (8 << 20))
        self.assertEqual(self.emu.objects("bucket"), [])

    def test_never_answer_until_reset(self):
        self.emu.fault("get", never_answer=True, times=2)
        started = time.monotonic()
        with self.assertRaises(socket.timeout):
            self.emu.request("GET", "bucket", "k", timeout=0.5)
        self.assertGreaterEqual(time.monotonic() - started, 0.5)
        sock = self.signed_get_socket("k")
        time.sleep(0.2)
        self.emu.reset()
        self.assertEqual(sock.recv(100), b"")  # released: closed without an answer
        sock.close()
        self.assertEqual(self.emu.request("GET", "bucket", "k").status, 404)

    def test_bad_rules_are_refused(self):
        for spec in ({"op": "put", "stauts": 500}, {"op": "upload"}, {"op": "put", "nth": 0},
                     {"op": "put", "drop": "sometimes"}):
            with self.subTest(spec=spec):
                with self.assertRaises(EmulatorError) as caught:
                    self.emu.admin("POST", "fault", body=spec)
                self.assertIn("400", str(caught.exception))
        self.assertEqual(self.emu.faults(), [])


if __name__ == "__main__":
    unittest.main()
