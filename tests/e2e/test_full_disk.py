"""The upload probe on a disk that is full, end to end.

The run's working directory is a small tmpfs mounted in a mount namespace of the run's own (as
test_https.py trusts its CA), so the disk fills for the probe alone: with room for the log but
not for the test file, the probe writes part of the test file, gets "no space left on device",
and must fail with that reason instead of uploading the part; with room for too little log, the
run goes on and says once on standard error that the log is incomplete. What the run left on the
small disk is copied out before the namespace goes away. Needs `unshare -m` and `mount` (root, or
a user namespace); where they are refused the tests are skipped, saying why. Not under Wine: its
server process opens files outside the run's namespace.
"""

import os
import re
import shutil
import subprocess
import unittest

from e2e_support import BUCKET, KEY_ID, SECRET, WINDOWS, ProbeTestCase, stand_in_output

ARG_LINE = "正在对上传的参数进行解析......"
UPLOAD_LINE = "正在进行文件上传(normal)......"
PAGE = 4096

# Mounts a tmpfs of "$1" bytes on "$2", runs the rest of the arguments there, and copies what is
# left on it to the directory it was started in.
ON_SMALL_DISK = ('out=$PWD; mount -t tmpfs -o size="$1" tmpfs "$2" && cd "$2" || exit 97; '
                 'shift 2; "$@"; rc=$?; cp -a . "$out"/; exit $rc')


def small_disk_problem():
    """Why a private tmpfs cannot be mounted here, or None."""
    if WINDOWS:
        return "Wine's server opens files outside the run's mount namespace"
    if shutil.which("unshare") is None:
        return "no unshare command"
    probe = os.path.join(os.environ.get("TMPDIR", "/tmp"), "zuqprobe-mount-check-%d" % os.getpid())
    os.makedirs(probe, exist_ok=True)
    try:
        tried = subprocess.run(["unshare", "-m", "--", "sh", "-c", ON_SMALL_DISK, "sh",
                                str(PAGE), probe, "true"], capture_output=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as err:
        return "unshare -m failed: %s" % err
    finally:
        shutil.rmtree(probe, ignore_errors=True)
    if tried.returncode != 0:
        return ("a private mount namespace is not permitted here (unshare -m / mount -t tmpfs: %s)"
                % tried.stderr.decode("utf-8", "replace").strip())
    return None


class FullDiskTest(ProbeTestCase):
    @classmethod
    def setUpClass(cls):
        cls.problem = small_disk_problem()
        if cls.problem:
            raise unittest.SkipTest(cls.problem)
        super().setUpClass()

    def upload_on_small_disk(self, size, *extra, env=None):
        """Runs an upload whose working directory is a disk of `size` bytes; the run's cwd (for
        its log and files left) is the copy of that disk taken after the run."""
        disk = os.path.join(self.cwd, "disk")
        out = os.path.join(self.cwd, "left")
        os.makedirs(disk)
        os.makedirs(out)
        prefix = ["unshare", "-m", "--", "sh", "-c", ON_SMALL_DISK, "sh", str(size), disk]
        run = self.run_probe("--upload", "--endpoint=" + self.endpoint, "--id=" + KEY_ID,
                             "--key=" + SECRET, "--bucket=" + BUCKET, "-a", "127.0.0.1", *extra,
                             env=env, cwd=out, prefix=prefix)
        self.assertNotEqual(run.returncode, 97, run.stderr)
        return run, disk

    def test_test_file_cut_short_fails_the_probe_and_nothing_is_uploaded(self):
        # One page for the log, one for the test file, which needs three.
        run, _ = self.upload_on_small_disk(2 * PAGE)

        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(ARG_LINE + "[×]\n", run.stdout)
        self.assertNotIn("文件上传成功!", run.stdout)
        self.assertIn("上传文件失败!\n", run.stdout)
        advice = "创建临时文件失败:请检查硬盘是否有足够空间用于创建临时文件，或其他原因\r\n"
        reason = re.compile(r"write zuquploadtmp\d{9}: no space left on device\r\n")
        self.assertIn(advice, run.stdout)
        self.assertRegex(run.stdout, reason)
        log = run.log_text()
        self.assertIn(advice, log)
        self.assertRegex(log, reason)
        self.assertIn("创建临时文件创建临时文件失败", log)

        self.assertEqual(run.files_left(), [])  # the cut test file was removed
        self.assertEqual(self.emu.objects(BUCKET), [])
        self.assertEqual([r for r in self.emu.requests() if r["key"]], [])
        self.assertSecretNowhere(run)

    def test_log_that_cannot_be_written_is_said_once_and_the_run_goes_on(self):
        src = os.path.join(self.cwd, "src.bin")  # on the ordinary disk
        with open(src, "wb") as f:
            f.write(os.urandom(5000))
        # Each ping writes 8 KiB into the log, which has one page.
        output = (b"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.05 ms\n" * 150)
        output_file = self.cwd + ".output"
        self.addCleanup(lambda: os.path.exists(output_file) and os.remove(output_file))
        env = stand_in_output("ping", output, output_file)
        run, disk = self.upload_on_small_disk(PAGE, "-s", src, env=env)

        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(UPLOAD_LINE + "[√]\n", run.stdout)
        self.assertIn("文件上传成功!", run.stdout)
        name = os.path.basename(run.log_path())
        said = ("日志文件%s写入失败，日志内容不完整：write %s: no space left on device\n"
                % (os.path.join(disk, name), name))
        self.assertEqual(run.stderr, said)
        self.assertNotIn("写入失败", run.stdout)
        self.assertEqual(len(run.log_bytes()), PAGE)  # the log holds what fitted

        # Standard output is what the same run prints on an ordinary disk.
        roomy = os.path.join(self.cwd, "roomy")
        os.makedirs(roomy)
        ordinary = self.run_probe("--upload", "--endpoint=" + self.endpoint, "--id=" + KEY_ID,
                                  "--key=" + SECRET, "--bucket=" + BUCKET, "-a", "127.0.0.1",
                                  "-s", src, env=env, cwd=roomy)
        self.assertEqual(ordinary.stderr, "")
        self.assertEqual(self.comparable(run.stdout, disk), self.comparable(ordinary.stdout, roomy))
        self.assertEqual(self.emu.objects(BUCKET), [])

    @staticmethod
    def comparable(stdout, cwd):
        """The console text without what differs between two runs: the log's directory and name
        and the time the upload took."""
        text = stdout.replace(cwd, "CWD")
        text = re.sub(r"logZuqProbe\d{14}(-\d+)?\.txt", "LOG", text)
        return re.sub(r"上传文件的时间：[^\r\n]*", "上传文件的时间：T", text)


if __name__ == "__main__":
    unittest.main()
