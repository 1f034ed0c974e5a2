"""Files the tool writes, end to end against the emulator, when something else sits at their
names: links planted under every name a download saves to or the checkpoint of a multipart
upload is written to, a link or FIFO swapped in while the answer is held, and downloads that fail,
are cut or are interrupted. The file behind a link is never written, and the name holds the new
content only when it is complete."""

import glob
import os
import re
import signal
import subprocess
import threading
import time
import unittest

from e2e_support import (BUCKET, KEY_ID, SECRET, SEP, WINDOWS, ZUQPROBE, ProbeTestCase,
                         local_path, probe_env, program_path)

VICTIM_TEXT = b"the victim's own content"
NEW_FILE = ".zuq-*.tmp"  # the name a download is written under before it takes its own


def stamps(seconds=range(-2, 40)):
    """The 14-digit local times a run may stamp a name with in the next seconds."""
    now = time.time()
    return [time.strftime("%Y%m%d%H%M%S", time.localtime(now + s)) for s in seconds]


class LocalFilesTest(ProbeTestCase):
    def setUp(self):
        super().setUp()
        self.elsewhere = os.path.join(self.cwd, "elsewhere")
        os.mkdir(self.elsewhere)
        self.victim = os.path.join(self.elsewhere, "victim.txt")
        self.missing = os.path.join(self.elsewhere, "created-by-nobody")

    def write_victim(self):
        with open(self.victim, "wb") as f:
            f.write(VICTIM_TEXT)

    def assertVictimUntouched(self):
        with open(self.victim, "rb") as f:
            self.assertEqual(f.read(), VICTIM_TEXT)
        self.assertFalse(os.path.lexists(self.missing))

    def plant(self, kind, path):
        """Puts `kind` at `path`, in place of whatever was there."""
        spare = path + ".planted"
        if os.path.lexists(spare):
            os.remove(spare)
        if kind == "symbolic link":
            os.symlink(self.victim, spare)
        elif kind == "hard link":
            os.link(self.victim, spare)
        elif kind == "dangling link":
            os.symlink(self.missing, spare)
        elif kind == "fifo":
            os.mkfifo(spare)
        os.replace(spare, path)

    def kinds(self):
        # Windows (Wine) lets nobody but an administrator make a symbolic link.
        return ["hard link"] if WINDOWS else ["symbolic link", "hard link", "dangling link"]

    def by_name(self, *extra):
        return ["--download", "-i", KEY_ID, "-k", SECRET, "-p", self.endpoint, "-b", BUCKET,
                "-a", "127.0.0.1", "-o", "obj.bin", *extra]

    def by_url(self, *extra, key="obj.bin"):
        return ["--download", "-f", "http://%s.%s/%s" % (BUCKET, self.emu.endpoint, key),
                "-a", "127.0.0.1", *extra]

    def saved_path(self, run):
        m = re.search(r"下载OBJECTNAME的保存地址是：(.*)\r\n", run.log_text())
        self.assertIsNotNone(m, run.stdout)
        return os.path.join(self.cwd, local_path(m.group(1)))

    def assertSavedAsNewFile(self, path, data):
        st = os.lstat(path)
        self.assertTrue(os.path.isfile(path) and not os.path.islink(path), path)
        self.assertEqual(st.st_nlink, 1)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), data)

    def assertNoNewFileLeft(self):
        left = glob.glob(os.path.join(self.cwd, "**", NEW_FILE), recursive=True)
        self.assertEqual(left, [])

    def clear_cwd(self, keep=("elsewhere",)):
        for name in os.listdir(self.cwd):
            if name not in keep:
                path = os.path.join(self.cwd, name)
                if os.path.isdir(path) and not os.path.islink(path):
                    for inner in os.listdir(path):
                        os.remove(os.path.join(path, inner))
                    os.rmdir(path)
                else:
                    os.remove(path)

    def test_links_under_every_download_name_are_replaced_not_written_through(self):
        data = os.urandom(3000)
        self.emu.put_object(BUCKET, "obj.bin", data, public=True)
        out = os.path.join(self.cwd, "out")
        cases = [
            # (what, arguments, the names the download may save to)
            ("generated name", self.by_name(),
             [os.path.join(self.cwd, "zuqfilestore" + s) for s in stamps()]),
            ("the file name of a URL", self.by_url(), [os.path.join(self.cwd, "obj.bin")]),
            ("a bare -t NAME", self.by_name("-t", "mine.bin"),
             [os.path.join(self.cwd, "mine.bin")]),
            ("-t DIR/", self.by_name("-t", program_path(out) + SEP),
             [os.path.join(out, "zuqfilestore" + s) for s in stamps()]),
        ]
        for what, args, names in cases:
            for kind in self.kinds():
                with self.subTest(what=what, kind=kind):
                    self.clear_cwd()
                    os.mkdir(out)
                    self.write_victim()
                    for name in names:
                        self.plant(kind, name)
                    run = self.run_probe(*args, timeout=120)
                    self.assertRegex(run.stdout, r"正在进行文件下载(\(urlDownload\))?......\[√\]\n")
                    self.assertVictimUntouched()
                    path = self.saved_path(run)
                    self.assertIn(path, names)
                    self.assertSavedAsNewFile(path, data)
                    self.assertNoNewFileLeft()

    def held_download(self, args, target, kind):
        """Runs `args` while the GET's answer is held for two seconds, and puts `kind` at
        `target` while it is held; the finished run."""
        self.emu.clear_faults()
        self.emu.fault("get", key="obj.bin", delay_head=2, times=0)
        result = {}

        def run():
            result["run"] = self.run_probe(*args, timeout=60)

        runner = threading.Thread(target=run)
        runner.start()
        deadline = time.monotonic() + 30
        while not any(f["seen"] for f in self.emu.faults()):
            self.assertLess(time.monotonic(), deadline, "the GET never came")
            time.sleep(0.05)
        self.plant(kind, target)
        runner.join()
        return result["run"]

    @unittest.skipIf(WINDOWS, "links and FIFOs are a POSIX test here")
    def test_link_or_fifo_swapped_in_during_a_held_get_is_replaced(self):
        data = os.urandom(2000)
        self.emu.put_object(BUCKET, "obj.bin", data, public=True)
        target = os.path.join(self.cwd, "swapped.bin")
        for what, args in (("by name", self.by_name("-t", "swapped.bin")),
                           ("by URL", self.by_url("-t", "swapped.bin"))):
            for kind in ("symbolic link", "hard link", "fifo"):
                with self.subTest(what=what, kind=kind):
                    self.clear_cwd()
                    self.write_victim()
                    run = self.held_download(args, target, kind)
                    self.assertRegex(run.stdout, r"正在进行文件下载(\(urlDownload\))?......\[√\]\n")
                    self.assertVictimUntouched()
                    self.assertSavedAsNewFile(target, data)
                    self.assertNoNewFileLeft()

    def test_failed_or_cut_download_leaves_the_existing_file_as_it_was(self):
        os.mkdir(os.path.join(self.cwd, "keep"))
        kept = os.path.join(self.cwd, "keep", "old.bin")
        self.emu.put_object(BUCKET, "cut.bin", os.urandom(1 << 20), public=True)
        self.emu.fault("get", key="cut.bin", drop="mid_body", times=0)
        cases = [
            # (what, arguments, the download's line, a text of the report)
            ("by name, missing object, -t with its directory",
             self.by_name("-t", program_path(kept)), "正在进行文件下载......[×]", "NoSuchKey"),
            ("by name, missing object, bare -t", self.by_name("-t", "old.bin"),
             "正在进行文件下载......[×]", "NoSuchKey"),
            ("by URL, 404", self.by_url("-t", program_path(kept), key="gone.bin"),
             "正在进行文件下载(urlDownload)......[×]", "请确认请求的地址"),
            ("by URL, body cut short", self.by_url("-t", program_path(kept), key="cut.bin"),
             "正在进行文件下载(urlDownload)......[×]", "文件复制出现了错误"),
            ("by URL, body cut short, the URL's name", self.by_url(key="cut.bin"),
             "正在进行文件下载(urlDownload)......[×]", "文件复制出现了错误"),
        ]
        for what, args, line, text in cases:
            with self.subTest(what):
                for path in (kept, os.path.join(self.cwd, "old.bin")):
                    with open(path, "wb") as f:
                        f.write(b"old content")
                run = self.run_probe(*args, timeout=120)
                self.assertIn(line + "\n", run.stdout)
                self.assertIn(text, run.stdout)
                for path in (kept, os.path.join(self.cwd, "old.bin")):
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), b"old content", path)
                self.assertEqual(run.files_left(), ["elsewhere", "keep", "old.bin"])
                self.assertEqual(sorted(os.listdir(os.path.join(self.cwd, "keep"))), ["old.bin"])
                os.remove(run.log_path())

    def test_every_status_from_400_on_fails_a_download_by_url(self):
        for status in (507, 508, 511, 599):
            with self.subTest(status=status):
                self.emu.clear_faults()
                self.emu.fault("get", status=status, body="the server's error page", times=0)
                args = self.by_url(key="page.bin")
                run = self.run_probe(*args, timeout=120)
                self.assertIn("正在进行文件下载(urlDownload)......[×]\n", run.stdout)
                self.assertIn("StatusCode :%d\r\n" % status, run.log_text())
                self.assertIn("文件下载异常:访问资源(%s)出现异常，请根据状态码(%d)，找出自己的URL是否正确 \r\n"
                              % (args[2], status), run.stdout)
                self.assertNotIn("文件下载成功!", run.stdout)
                self.assertEqual(run.files_left(), ["elsewhere"])
                os.remove(run.log_path())

    @unittest.skipIf(WINDOWS, "SIGINT and the process's exit status are a POSIX test here")
    def test_interrupted_download_leaves_no_file(self):
        self.emu.put_object(BUCKET, "obj.bin", os.urandom(4000), public=True)
        for what, args in (("by name", self.by_name("-t", "got.bin")),
                           ("by URL", self.by_url("-t", "got.bin"))):
            with self.subTest(what):
                self.clear_cwd()
                self.emu.clear_faults()
                self.emu.fault("get", key="obj.bin", delay_body=30, times=0)
                proc = subprocess.Popen([ZUQPROBE, *args], cwd=self.cwd, env=probe_env(),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
                try:
                    deadline = time.monotonic() + 30
                    while not any(f["seen"] for f in self.emu.faults()):
                        self.assertLess(time.monotonic(), deadline, "the GET never came")
                        time.sleep(0.05)
                    time.sleep(0.5)  # the head is in; the body is awaited
                    proc.send_signal(signal.SIGINT)
                    self.assertEqual(proc.wait(timeout=20), 130)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                self.assertEqual(
                    [n for n in os.listdir(self.cwd) if not n.startswith("logZuqProbe")],
                    ["elsewhere"])
                self.assertNoNewFileLeft()

    def test_checkpoint_is_replaced_not_written_through_a_planted_link(self):
        os.mkdir(os.path.join(self.cwd, "data"))
        src = os.path.join(self.cwd, "data", "src.bin")
        with open(src, "wb") as f:
            f.write(os.urandom(250000))  # three parts
        checkpoint = src + ".cp"
        # Every part answer held, so that the checkpoint is written while the loop plants.
        self.emu.fault("part", delay_head=1, times=0)
        for kind in self.kinds():
            if kind == "dangling link":
                continue
            with self.subTest(kind=kind):
                self.write_victim()
                done = threading.Event()
                planted = [0]

                def plant_loop():
                    while not done.is_set():
                        try:
                            st = os.lstat(checkpoint)
                            is_link = (os.path.islink(checkpoint) if kind == "symbolic link"
                                       else st.st_ino == os.stat(self.victim).st_ino)
                        except FileNotFoundError:
                            is_link = False
                        if not is_link:
                            self.plant(kind, checkpoint)
                            planted[0] += 1
                        time.sleep(0.001)

                planter = threading.Thread(target=plant_loop)
                planter.start()
                try:
                    run = self.run_probe("--upload", "-i", KEY_ID, "-k", SECRET, "-p",
                                         self.endpoint, "-b", BUCKET, "-a", "127.0.0.1",
                                         "-m", "multipart", "-s", program_path(src), "-o",
                                         "up-" + kind.replace(" ", "-"), timeout=120)
                finally:
                    done.set()
                    planter.join()
                self.assertIn("[√]", run.stdout)
                self.assertGreater(planted[0], 0)
                self.assertVictimUntouched()
                for name in (checkpoint, checkpoint + ".planted"):
                    if os.path.lexists(name):
                        os.remove(name)
                os.remove(run.log_path())


if __name__ == "__main__":
    unittest.main()
