"""The log's network section ("网络详情"): what the resolver answered, which addresses took a TCP
connection on the service port, the TLS chain that arrived and whether this machine trusts it,
the name servers and the proxy settings; and the advice line of a failed ping whose host's
service port answered.

Names that must resolve a certain way (or not at all) come from a hosts file and a resolv.conf
bind-mounted over the system's in a mount namespace of the run's own (`unshare -m`), with the
name server on loopback, so no query leaves the machine. Where that is refused those tests are
skipped, saying why. On Windows the resolver setups differ and those tests are Linux's; the
handshake's tests run for both (under Wine the trusted bundle is the one Wine's certificate store
imports, as in the HTTPS tests).
"""

import os
import shutil
import socket
import tempfile
import threading
import unittest

from e2e_support import (BUCKET, KEY_ID, SECRET, WINDOWS, Emulator, ProbeTestCase, stand_in_env)
import tls_certs  # noqa: E402  (beside the emulator, on the path e2e_support set)
from test_https import system_bundle

BANNER = "************************* \t 网络详情 \t *************************"
TRANSFER_BANNER = "************************* \t 传输详情 \t *************************"
NET_LINE = "正在进行网络检测......"
INSPECTION_CA = "Zuqprobe Inspection Gateway CA"
IPV6_VERDICT = "结论：IPv4地址可以连接，但IPv6地址不能连接端口 %d"
ALL_VERDICT = "结论：所有地址的端口 %d 都可以连接。"


def mounted(*pairs):
    """The command that runs a program with each (file, over) bind-mounted, seen by it alone."""
    script = " && ".join('mount --bind "$%d" "$%d"' % (2 * i, 2 * i + 1)
                         for i in range(len(pairs)))
    args = [p for pair in pairs for p in pair]
    return (["unshare", "-m", "--", "sh", "-c",
             script + ' && shift %d && exec "$@"' % (2 * len(pairs) - 1), *args])


def mount_problem(*pairs):
    """Why `mounted` cannot work here, or None."""
    if shutil.which("unshare") is None:
        return "no unshare command"
    for _, target in pairs:
        if not os.path.isfile(target):
            return "no %s to mount over" % target
    import subprocess
    try:
        tried = subprocess.run(mounted(*pairs) + ["true"], capture_output=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as err:
        return "unshare -m failed: %s" % err
    if tried.returncode != 0:
        return ("a private mount namespace is not permitted here (unshare -m / mount --bind: %s)"
                % tried.stderr.decode("utf-8", "replace").strip())
    return None


def section(run):
    """The network section of the run's log, up to the transfer section or the end."""
    log = run.log_text()
    start = log.index(BANNER)
    end = log.find(TRANSFER_BANNER, start)
    return log[start:] if end < 0 else log[start:end]


class ListenerThatMustHearNothing:
    """A loopback listener standing in for a proxy: it records whether anything connected."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.connections = 0
        self.stopping = False
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while not self.stopping:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            self.connections += 1
            conn.close()

    def stop(self):
        self.stopping = True
        self.thread.join(5)
        self.sock.close()


@unittest.skipIf(WINDOWS, "the resolver, trust store and namespace setups here are Linux's")
class NetworkDetailsTest(ProbeTestCase):
    def upload(self, *extra, endpoint=None, env=None, prefix=(), cwd=None):
        return self.run_probe("--upload", "-i", KEY_ID, "-k", SECRET,
                              "-p", endpoint or self.endpoint, "-b", BUCKET, *extra, env=env,
                              prefix=prefix, cwd=cwd)

    def fresh_dir(self):
        path = tempfile.mkdtemp(prefix="zuqprobe-e2e-")
        self.addCleanup(shutil.rmtree, path, ignore_errors=True)
        return path

    def scratch_file(self, name, text):
        path = self.cwd + "." + name  # outside the working directory, which holds what the run left
        with open(path, "w") as f:
            f.write(text)
        self.addCleanup(os.remove, path)
        return path

    def test_section_follows_the_report_and_precedes_the_transfer_section(self):
        run = self.upload("-a", "127.0.0.1")
        self.assertIn("文件上传成功!", run.stdout)
        log = run.log_text()
        # After every line the report writes, before the transfer section.
        self.assertLess(log.index("上传的OBJECTNAME的保名称是："), log.index(BANNER))
        self.assertLess(log.index(BANNER), log.index(TRANSFER_BANNER))
        self.assertEqual(log.count(BANNER), 1)
        text = section(run)
        self.assertIn("【目标主机 localhost:%d】" % self.emu.port, text)
        self.assertIn("  127.0.0.1  IPv4  (环回地址)\r\n", text)
        self.assertIn("  127.0.0.1:%d  已连接，用时 " % self.emu.port, text)
        self.assertIn("【检测主机 127.0.0.1:80】", text)
        self.assertIn("【DNS服务器】", text)
        self.assertIn("【代理设置】\r\n  没有设置代理\r\n", text)
        self.assertNotIn("网络详情", run.stdout)  # the log's alone
        self.assertSecretNowhere(run)

    def test_no_section_when_the_run_stops_before_the_network_stage(self):
        run = self.upload("-a", "127.0.0.1", "-m", "Normal")
        self.assertIn("(Normal)不是正确的上传模式", run.stdout)
        self.assertNotIn("网络详情", run.log_text())

    def test_failed_ping_of_a_host_whose_port_answers_gets_the_tcp_line(self):
        port = self.emu.port
        cases = [
            # (host the stand-in ping fails for, -a value, the host:port that answered)
            ("localhost", "127.0.0.1", "ping localhost 失败，但 localhost:%d 可以建立TCP连接" % port),
            ("127.0.0.1", "http://127.0.0.1:%d" % port,
             "ping 127.0.0.1 失败，但 127.0.0.1:%d 可以建立TCP连接" % port),
        ]
        for fail, addr, line in cases:
            with self.subTest(fail=fail, addr=addr):
                run = self.upload("-a", addr, env=stand_in_env("ping", "FAIL_HOST", fail),
                                  cwd=self.fresh_dir())
                self.assertIn(NET_LINE + "[×]\n", run.stdout)
                self.assertNotIn("正在进行文件上传", run.stdout)  # the run still stops there
                report = run.stdout[run.stdout.index("修改建议"):]
                advice = report.index("网络检测异常:")
                added = report.index("网络检测(TCP):" + line)
                self.assertLess(advice, added)
                self.assertIn("“网络详情”", report[added:])
                self.assertIn(BANNER, run.log_text())
                self.assertSecretNowhere(run)
        with self.subTest("port closed"):
            free = socket.socket()
            free.bind(("127.0.0.1", 0))
            closed = free.getsockname()[1]
            free.close()
            run = self.upload("-a", "http://127.0.0.1:%d" % closed,
                              env=stand_in_env("ping", "FAIL_HOST", "127.0.0.1"),
                              cwd=self.fresh_dir())
            self.assertIn(NET_LINE + "[×]\n", run.stdout)
            self.assertNotIn("网络检测(TCP)", run.stdout)

    def test_proxy_settings_listed_masked_and_never_used(self):
        proxy = ListenerThatMustHearNothing()
        self.addCleanup(proxy.stop)
        secret = "ProxyPassw0rdNeverShown"
        value = "http://proxyuser:%s@127.0.0.1:%d" % (secret, proxy.port)
        env = {"http_proxy": value, "HTTPS_PROXY": "proxyuser:%s@127.0.0.1:%d" % (secret, proxy.port),
               "no_proxy": "example.invalid"}
        run = self.upload("-a", "127.0.0.1", env=env)
        self.assertIn("文件上传成功!", run.stdout)
        text = section(run)
        self.assertIn("  http_proxy=http://proxyuser:xxxxx@127.0.0.1:%d\r\n" % proxy.port, text)
        self.assertIn("  HTTPS_PROXY=proxyuser:xxxxx@127.0.0.1:%d\r\n" % proxy.port, text)
        self.assertIn("  no_proxy=example.invalid\r\n", text)
        self.assertIn("本工具的存储请求不经过任何代理", text)
        self.assertNotIn(secret, run.log_text())
        self.assertNotIn(secret, run.stdout + run.stderr)
        self.assertEqual(proxy.connections, 0)

    def test_ipv6_address_that_does_not_answer(self):
        hosts = self.scratch_file("hosts", "127.0.0.1 zuqsvc.test %s.zuqsvc.test\n"
                                           "::1 zuqsvc.test %s.zuqsvc.test\n" % (BUCKET, BUCKET))
        pairs = [(hosts, "/etc/hosts")]
        problem = mount_problem(*pairs)
        if problem:
            self.skipTest(problem)
        try:
            probe = socket.socket(socket.AF_INET6)
            probe.bind(("::1", 0))
            probe.close()
        except OSError as err:
            self.skipTest("this machine has no ::1 (%s)" % err)
        with Emulator(buckets=[BUCKET], keys=[(KEY_ID, SECRET)], extra_args=["--no-ipv6"],
                      domain="zuqsvc.test") as emu:
            run = self.upload("-a", "127.0.0.1", endpoint="http://zuqsvc.test:%d" % emu.port,
                              prefix=mounted(*pairs))
            text = section(run)
            self.assertIn("【目标主机 zuqsvc.test:%d】" % emu.port, text)
            self.assertIn("  ::1  IPv6  (环回地址)\r\n", text)
            self.assertIn("  [::1]:%d  失败：" % emu.port, text)
            self.assertIn("  127.0.0.1:%d  已连接" % emu.port, text)
            self.assertIn(IPV6_VERDICT % emu.port, text)

    def test_name_that_does_not_resolve_shows_the_resolver_error(self):
        hosts = self.scratch_file("hosts", "127.0.0.1 localhost\n")
        resolv = self.scratch_file("resolv", "nameserver 127.0.0.1\noptions attempts:1 timeout:1\n")
        pairs = [(hosts, "/etc/hosts"), (resolv, "/etc/resolv.conf")]
        problem = mount_problem(*pairs)
        if problem:
            self.skipTest(problem)
        run = self.upload("-a", "127.0.0.1", endpoint="http://nowhere.zuqprobe.invalid:8080",
                          prefix=mounted(*pairs))
        text = section(run)
        self.assertIn("【目标主机 nowhere.zuqprobe.invalid:8080】", text)
        self.assertRegex(text, r"名称解析失败\(系统解析器，用时 [0-9.]+ 毫秒\)：\S")
        self.assertIn("TCP连接(端口 8080)：没有可以连接的地址", text)
        self.assertIn("【DNS服务器】(/etc/resolv.conf)：127.0.0.1\r\n", text)


@unittest.skipUnless(tls_certs.available(), "needs the openssl command")
class NetworkDetailsTlsTest(ProbeTestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zuqprobe-netdetails-")
        try:
            names = {"dns": ["localhost", BUCKET + ".localhost", "127.0.0.1"],
                     "ips": ["127.0.0.1"]}
            trusted = tls_certs.TestPki(os.path.join(cls.dir, "ca"))
            cls.good = trusted.server("good", **names)
            inspector = tls_certs.TestPki(os.path.join(cls.dir, "inspector"), INSPECTION_CA)
            cls.intercepted = inspector.server("intercepted", **names)
            target = system_bundle()
            cls.trust = [(trusted.bundle_with_system(target), target)]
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

    def upload(self, emu, prefix=()):
        return self.run_probe("--upload", "-i", KEY_ID, "-k", SECRET, "-p",
                              "https://" + emu.endpoint, "-b", BUCKET, "-a", "127.0.0.1",
                              prefix=prefix)

    def test_certificate_from_an_authority_nobody_trusts_gets_the_interception_verdict(self):
        with Emulator(buckets=[BUCKET], keys=[(KEY_ID, SECRET)],
                      extra_args=["--tls", *self.intercepted]) as emu:
            run = self.upload(emu)
            self.assertIn("[×]", run.stdout)  # the transfer itself refuses the certificate
            text = section(run)
            self.assertIn("【目标主机 localhost:%d (https)】" % emu.port, text)
            self.assertIn("TLS握手(地址 127.0.0.1:%d，SNI localhost)：" % emu.port, text)
            self.assertIn("  [0] 主体：CN=localhost\r\n      颁发者：CN=%s\r\n" % INSPECTION_CA, text)
            self.assertIn("      DNS名称：localhost, %s.localhost, 127.0.0.1  IP名称：127.0.0.1\r\n"
                          % BUCKET, text)
            self.assertRegex(text, r"SHA-256指纹：([0-9A-F]{2}:){31}[0-9A-F]{2}\r\n")
            self.assertIn("验证结果：不通过：", text)
            self.assertIn("本机不信任的颁发机构“CN=%s”" % INSPECTION_CA, text)
            self.assertIn("代理或安全软件", text)
            # The handshake sent nothing: the service saw no request over TLS but the refused ones.
            self.assertEqual([r for r in emu.requests() if r["tls"]], [])
            self.assertSecretNowhere(run)

    def test_trusted_certificate_is_verified_without_a_verdict(self):
        problem = mount_problem(*self.trust)
        if problem:
            self.skipTest(problem)
        run = self.upload(self.emu, prefix=mounted(*self.trust))
        self.assertIn("文件上传成功!", run.stdout)
        text = section(run)
        self.assertIn("颁发者：CN=zuqprobe test CA\r\n", text)
        self.assertIn("验证结果：通过", text)
        self.assertNotIn("本机不信任的颁发机构", text)
        self.assertNotIn("结论：服务器发来的证书链", text)


if __name__ == "__main__":
    unittest.main()
