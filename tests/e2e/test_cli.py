"""The command line of the built zuqprobe: usage, version, refusals and the manual page.

None of these runs may leave a log file behind, so each runs in a fresh empty directory.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

from e2e_support import PROGRAM_NAME, ZUQPROBE


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        if not ZUQPROBE:
            self.skipTest("ZUQPROBE names no binary")
        self.cwd = tempfile.mkdtemp(prefix="zuqprobe-cli-")
        self.addCleanup(shutil.rmtree, self.cwd, ignore_errors=True)

    def run_probe(self, *args):
        return subprocess.run([ZUQPROBE, *args], cwd=self.cwd, capture_output=True, timeout=60)

    def assertNoFilesLeft(self):
        self.assertEqual(os.listdir(self.cwd), [])

    def test_no_arguments_prints_usage(self):
        r = self.run_probe()
        self.assertEqual(r.returncode, 0)
        lines = r.stdout.decode("utf-8").split("\n")
        self.assertEqual(lines[-1], "")  # every line ends in a line feed
        self.assertEqual(len(lines) - 1, 22)
        self.assertEqual(lines[0], "使用说明: ")
        self.assertEqual(lines[21], "zuqprobe当前的版本是：zuqprobe 1.0.0")
        self.assertNoFilesLeft()

    def test_version_wins_over_probes(self):
        for args in (["-v", "--upload"], ["--download", "--ver", "-k", "secret"]):
            with self.subTest(args=args):
                r = self.run_probe(*args)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout, b"zuqprobe 1.0.0\n")
                self.assertEqual(r.stderr, b"")
                self.assertNoFilesLeft()

    def test_refusals_exit_with_status_one(self):
        r = self.run_probe("--upload", "--nope")
        self.assertEqual(r.returncode, 1)
        out = r.stdout.decode("utf-8")
        self.assertTrue(out.startswith("Usage of " + PROGRAM_NAME + ":\nOptions:\n"), out[:80])
        self.assertTrue(out.endswith("\n\n\nBad flag: --nope\n"), out[-80:])

        r = self.run_probe("--upload", "-k", "-secret")
        self.assertEqual((r.returncode, r.stdout), (1, b"Flag -k requires argument!\n"))
        self.assertNoFilesLeft()

    def test_manual_page_renders(self):
        man = shutil.which("man")
        if man is None:
            self.skipTest("man is not installed")
        page = self.run_probe("--upload", "--create-manpage")
        self.assertEqual(page.returncode, 0)
        env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="100", MANPAGER="cat", PAGER="cat")
        r = subprocess.run([man, "-l", "-"], input=page.stdout, capture_output=True, env=env,
                           cwd=self.cwd, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, b"")
        text = r.stdout.decode("utf-8")
        for expected in ("NAME", "-k, --key=VALUE", "--create-manpage", "Default: https://"):
            self.assertIn(expected, text)
        self.assertNoFilesLeft()


if __name__ == "__main__":
    unittest.main()
