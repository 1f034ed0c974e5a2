"""HTTPS end to end: the emulator answers TLS with certificates made for the test by a test CA.

Without trust in that CA the upload and both downloads fail at the transfer, saying that the
certificate of the host is not trusted, and nothing reaches the bucket. With trust every upload
mode and both downloads succeed, every storage request over TLS (the HTTP check too: the
endpoint names its port, and the check speaks TLS to it). An expired certificate, one made for
another name, and an https:// endpoint whose port speaks plain HTTP fail with texts that say so;
a certificate from an authority with a distinctive name fails with that name and advice.

The CA is trusted without touching the machine: the program runs in a mount namespace of its own
in which a bundle of the system's trusted certificates plus the test CA is bind-mounted over the
system bundle (the file libcurl reads, and the one Wine's certificate store imports first). That
needs `unshare -m` and `mount` (root, or a user namespace); where they are refused those tests
are skipped, saying why. The same tests run for the Windows build under Wine (WinHTTP), which
connects `*.localhost` names to 127.0.0.1 and so checks the certificate against that name: the
test certificate names 127.0.0.1 as a DNS name too. Wine's WinHTTP (8.0) reports every refused
certificate as a failed secure channel (error 12157) and sends no notice of the reason, so there
the unknown authority, the expired certificate and the other name all read as a failed handshake
that says the certificate was refused; Windows itself reports the reason and gets the texts that
name it.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

from e2e_support import (BUCKET, KEY_ID, SECRET, WINDOWS, ZUQPROBE, Emulator, ProbeTestCase)
import tls_certs  # noqa: E402  (beside the emulator, on the path e2e_support set)

UPLOAD_LINE = "正在进行文件上传(%s)......"
DOWNLOAD_LINE = "正在进行文件下载......"
URL_DOWNLOAD_LINE = "正在进行文件下载(urlDownload)......"
HOST = BUCKET + ".localhost"
INSPECTOR = "Corp TLS Inspection CA 7f3"


def refusal_text(text, port):
    """The text a refused certificate reads with: `text` on Linux, under Wine the failed secure
    channel that says the certificate was refused."""
    if WINDOWS:
        return ("tls: the TLS handshake with %s:%d failed (the server's certificate was refused or "
                "no secure channel could be agreed; WinHTTP error 12157)" % (HOST, port))
    return text


def system_bundle():
    """The CA bundle that libcurl reads (as curl-config reports it)."""
    try:
        found = subprocess.run(["curl-config", "--ca"], capture_output=True, timeout=30)
        path = found.stdout.decode("utf-8", "replace").strip()
    except (OSError, subprocess.TimeoutExpired):
        path = ""
    return path or "/etc/ssl/certs/ca-certificates.crt"


def trust_prefix(bundle, target):
    """The command that runs a program with `bundle` mounted over `target`, seen by it alone."""
    return ["unshare", "-m", "--", "sh", "-c", 'mount --bind "$0" "$1" && shift && exec "$@"',
            bundle, target]


def trust_problem(bundle, target):
    """Why the test CA cannot be trusted this way here, or None."""
    if not os.path.isfile(target):
        return "no system CA bundle at %s" % target
    if shutil.which("unshare") is None:
        return "no unshare command"
    try:
        tried = subprocess.run(trust_prefix(bundle, target) + ["true"], capture_output=True,
                               timeout=30)
    except (OSError, subprocess.TimeoutExpired) as err:
        return "unshare -m failed: %s" % err
    if tried.returncode != 0:
        return ("a private mount namespace is not permitted here (unshare -m / mount --bind: %s)"
                % tried.stderr.decode("utf-8", "replace").strip())
    return None


@unittest.skipUnless(tls_certs.available(), "needs the openssl command")
class HttpsTest(ProbeTestCase):
    @classmethod
    def setUpClass(cls):
        if not ZUQPROBE:
            raise unittest.SkipTest("ZUQPROBE names no binary")
        cls.dir = tempfile.mkdtemp(prefix="zuqprobe-https-")
        try:
            names = {"dns": ["localhost", BUCKET + ".localhost", "127.0.0.1"],
                     "ips": ["127.0.0.1"]}
            pki = tls_certs.TestPki(os.path.join(cls.dir, "ca"))
            cls.good = pki.server("good", **names)
            cls.expired = pki.server("expired", expired=True, **names)
            cls.other_name = pki.server("other", dns=["elsewhere.localhost"])
            # The same names, from a CA that nothing trusts.
            stranger = tls_certs.TestPki(os.path.join(cls.dir, "stranger"), "untrusted CA")
            cls.untrusted = stranger.server("untrusted", **names)
            # As a company's TLS-inspecting proxy would present it.
            inspector = tls_certs.TestPki(os.path.join(cls.dir, "inspector"), INSPECTOR)
            cls.inspected = inspector.server("inspected", **names)
            target = system_bundle()
            cls.trust = trust_prefix(pki.bundle_with_system(target), target)
            cls.trust_problem = trust_problem(pki.bundle_with_system(target), target)
            cls.emulator_options = dict(ProbeTestCase.emulator_options,
                                        extra_args=["--tls", *cls.good])
            super().setUpClass()
        except BaseException:
            shutil.rmtree(cls.dir, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def trusting(self):
        if self.trust_problem:
            self.skipTest(self.trust_problem)
        return self.trust

    def probe(self, *args, emu=None, prefix=()):
        emu = emu or self.emu
        return self.run_probe(*args, "-i", KEY_ID, "-k", SECRET, "-p", "https://" + emu.endpoint,
                              "-b", BUCKET, "-a", "127.0.0.1", prefix=prefix)

    def fetch(self, url, prefix=()):
        return self.run_probe("--download", "-f", url, "-a", "127.0.0.1", prefix=prefix)

    def public_url(self, key, emu=None):
        return "https://%s.%s/%s" % (BUCKET, (emu or self.emu).endpoint, key)

    def transfers(self, emu=None, checked=True):
        """The requests after the HTTP check (a GET of "/"), which speaks TLS to the port the
        endpoint names; `checked`: whether the check reached the service (a refused certificate
        stops it at the handshake)."""
        logged = (emu or self.emu).requests()
        checks = [r for r in logged if r["path"] == "/" and not r["query"]]
        self.assertEqual(bool(checks), checked, logged)
        self.assertEqual({r["tls"] for r in checks}, {True} if checked else set(), checks)
        return [r for r in logged if r not in checks]

    def fresh_dir(self):
        for name in os.listdir(self.cwd):
            path = os.path.join(self.cwd, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)

    def test_untrusted_certificate_fails_every_transfer(self):
        with Emulator(buckets=[BUCKET], keys=[(KEY_ID, SECRET)],
                      extra_args=["--tls", *self.untrusted]) as emu:
            cases = [
                ("upload", ["--upload", "-m", "normal"], UPLOAD_LINE % "normal"),
                ("download", ["--download", "-o", "seed.txt"], DOWNLOAD_LINE),
                ("url", None, URL_DOWNLOAD_LINE),
            ]
            for name, args, line in cases:
                with self.subTest(name):
                    emu.reset()
                    self.fresh_dir()
                    emu.put_object(BUCKET, "seed.txt", b"seeded", public=True)
                    if args is None:
                        run = self.fetch(self.public_url("seed.txt", emu))
                    else:
                        run = self.probe(*args, emu=emu)
                    self.assertEqual(run.returncode, 0)
                    self.assertIn(line + "[×]", run.stdout)
                    text = refusal_text("tls: the certificate of %s is not trusted: it is not "
                                        "signed by an authority this machine trusts" % HOST,
                                        emu.port)
                    self.assertIn(text, run.stdout)
                    self.assertIn(text, run.log_text())
                    # The handshake was refused: no request reached the service.
                    self.assertEqual(self.transfers(emu, checked=False), [])
                    self.assertEqual([o["key"] for o in emu.objects(BUCKET)], ["seed.txt"])
                    self.assertSecretNowhere(run)
                    if name == "upload":
                        self.assertEqual(run.files_left(), [])

    @unittest.skipIf(WINDOWS, "Wine's WinHTTP tells neither the reason of a refusal nor the "
                              "certificate that arrived")
    def test_untrusted_issuer_is_named_with_advice(self):
        issued = ('tls: the certificate of %s is not trusted: it is not signed by an authority '
                  'this machine trusts (issued by "CN=%s")' % (HOST, INSPECTOR))
        with Emulator(buckets=[BUCKET], keys=[(KEY_ID, SECRET)],
                      extra_args=["--tls", *self.inspected]) as emu:
            emu.put_object(BUCKET, "seed.txt", b"seeded", public=True)
            for name in ("upload", "url"):
                with self.subTest(name):
                    self.fresh_dir()
                    if name == "upload":
                        run = self.probe("--upload", "-m", "normal", emu=emu)
                    else:
                        run = self.fetch(self.public_url("seed.txt", emu))
                    self.assertIn(issued, run.stdout)
                    self.assertIn(issued, run.log_text())
                    report = run.stdout[run.stdout.index("修改建议"):]
                    self.assertIn("代理或安全软件", report)
                    self.assertIn("update-ca-certificates", report)
                    self.assertIn("certutil -addstore Root", report)
                    if name == "url":  # the specified headline stays, the cause follows it
                        self.assertLess(report.index("地址格式不正确"),
                                        report.index("下载失败原因:"))
                    self.assertSecretNowhere(run)

    def test_trusted_certificate_every_transfer_succeeds_over_tls(self):
        trust = self.trusting()
        for mode in ("normal", "append", "multipart"):
            with self.subTest(mode=mode):
                self.emu.reset()
                self.fresh_dir()
                run = self.probe("--upload", "-m", mode, prefix=trust)
                self.assertIn(UPLOAD_LINE % mode + "[√]", run.stdout, run.stdout)
                self.assertIn("文件上传成功!", run.stdout)
                sent = self.transfers()
                self.assertTrue(sent)
                self.assertEqual({r["tls"] for r in sent}, {True}, sent)
                self.assertEqual(self.emu.objects(BUCKET), [])
                self.assertSecretNowhere(run)
        with self.subTest("download by name"):
            self.emu.reset()
            self.fresh_dir()
            self.emu.put_object(BUCKET, "seed.txt", b"seeded over tls")
            run = self.probe("--download", "-o", "seed.txt", "-t", "saved.txt", prefix=trust)
            self.assertIn(DOWNLOAD_LINE + "[√]", run.stdout, run.stdout)
            with open(os.path.join(self.cwd, "saved.txt"), "rb") as f:
                self.assertEqual(f.read(), b"seeded over tls")
            self.assertEqual([(r["op"], r["tls"]) for r in self.transfers()], [("get", True)])
            self.assertSecretNowhere(run)
        with self.subTest("download of an https URL"):
            self.emu.reset()
            self.fresh_dir()
            self.emu.put_object(BUCKET, "public.bin", b"public over tls", public=True)
            run = self.fetch(self.public_url("public.bin"), prefix=trust)
            self.assertIn(URL_DOWNLOAD_LINE + "[√]", run.stdout, run.stdout)
            with open(os.path.join(self.cwd, "public.bin"), "rb") as f:
                self.assertEqual(f.read(), b"public over tls")
            self.assertEqual([(r["op"], r["tls"]) for r in self.transfers()], [("get", True)])

    def test_certificate_faults_are_named(self):
        trust = self.trusting()
        host = HOST
        cases = [
            ("expired", ["--tls", *self.expired],
             "tls: the certificate of %s is not valid now: it has expired or is not yet valid"
             % host),
            ("another name", ["--tls", *self.other_name],
             "tls: the certificate of %s does not name %s: it was made for another host name"
             % (host, host)),
            ("plain http port", [], None),
        ]
        for name, tls, text in cases:
            with self.subTest(name):
                self.fresh_dir()
                with Emulator(buckets=[BUCKET], keys=[(KEY_ID, SECRET)], extra_args=tls) as emu:
                    run = self.probe("--upload", "-m", "normal", emu=emu, prefix=trust)
                    self.assertIn(UPLOAD_LINE % "normal" + "[×]", run.stdout)
                    self.assertIn('Put "https://%s:%d/' % (host, emu.port), run.stdout)
                    if text is None:  # the port answered in plain HTTP
                        self.assertIn("tls: the TLS handshake with %s:%d failed (" % (
                            host, emu.port), run.stdout)
                    else:
                        self.assertIn(refusal_text(text, emu.port), run.stdout)
                    self.assertEqual(emu.objects(BUCKET), [])
                    self.assertSecretNowhere(run)


if __name__ == "__main__":
    unittest.main()
