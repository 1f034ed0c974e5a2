"""The progress line of a transfer, end to end: shown on standard error when that is a terminal
(a pseudo-terminal here, which under Wine becomes the Windows program's console) and erased
again, never on standard output, and nothing on standard error when it is redirected."""

import os
import re
import select
import subprocess
import time
import unittest

from e2e_support import (BUCKET, KEY_ID, SECRET, ZUQPROBE, ProbeTestCase, native_command,
                         probe_env)

try:
    import pty
except ImportError:  # not on every system
    pty = None

DEADLINE = 120  # seconds a run may take here at most


def screen(written):
    """What bytes written to a terminal line leave on it: backspaces and a carriage return move
    the cursor back, ESC [ K erases to the line's end (Wine's console writes its screen with it),
    other control sequences do nothing here. Returns (the visible text, the cursor's column)."""
    line, cursor = [], 0
    for m in re.finditer(r"\x1b\[[0-9;?]*[A-Za-z]|[\s\S]", written):
        ch = m.group(0)
        if ch == "\b":
            cursor = max(0, cursor - 1)
        elif ch == "\r":
            cursor = 0
        elif ch == "\x1b[K":
            del line[cursor:]
        elif ch.startswith("\x1b"):
            pass
        elif cursor == len(line):
            line.append(ch)
            cursor += 1
        else:
            line[cursor] = ch
            cursor += 1
    return "".join(line), cursor


def drawn(written):
    """The lines drawn, one over the other."""
    return [d for d in re.split(r"[\b\r]", re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", written))
            if d.strip()]


def steady(stdout):
    """Standard output without what differs from run to run: the log file's name and the
    time the transfer took."""
    stdout = re.sub(r"logZuqProbe\d{14}(-\d+)?\.txt", "logZuqProbe<time>.txt", stdout)
    return re.sub(r"上传文件的时间：[^\r\n]*", "上传文件的时间：<time>", stdout)


@unittest.skipIf(pty is None, "needs a pseudo-terminal")
class ProgressTest(ProbeTestCase):
    def args(self, mode):
        return [ZUQPROBE, "--upload", "-p", self.endpoint, "-i", KEY_ID, "-k", SECRET, "-b",
                BUCKET, "-a", "127.0.0.1", "-m", mode, "-s", "src.bin", "-o", "p-" + mode]

    def run_on_terminal(self, mode):
        """Runs with standard error on a pseudo-terminal and standard output on a pipe; returns
        (stdout, what reached the terminal)."""
        master, slave = pty.openpty()
        try:
            proc = subprocess.Popen(self.args(mode), cwd=self.cwd, env=probe_env(),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=slave)
        finally:
            os.close(slave)
        terminal = b""
        deadline = time.monotonic() + DEADLINE
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([master], [], [], 1)
                if not ready:
                    if proc.poll() is not None:
                        break
                    continue
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the terminal's last writer is gone
                    break
                if not chunk:
                    break
                terminal += chunk
            stdout, _ = proc.communicate(timeout=DEADLINE)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            os.close(master)
        return stdout, terminal.decode("utf-8")

    def run_redirected(self, mode):
        done = subprocess.run(self.args(mode), cwd=self.cwd, env=probe_env(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=DEADLINE)
        return done.stdout, done.stderr

    def test_progress_on_a_terminal_and_nothing_when_redirected(self):
        with open(os.path.join(self.cwd, "src.bin"), "wb") as f:
            f.write(os.urandom(350000))  # four parts in multipart mode
        cases = [
            # The answer's head waits, so the transfer outlasts the first quarter second.
            ("normal", {"op": "put", "delay_head": 1.0}, r"^ 341\.8 KiB/341\.8 KiB 100% "),
            ("multipart", {"op": "part", "delay_head": 0.7, "times": 0}, r" [0-4]/4 parts$"),
        ]
        for mode, fault, shown in cases:
            with self.subTest(mode=mode):
                self.emu.reset()
                self.emu.fault(**fault)
                stdout, terminal = self.run_on_terminal(mode)
                self.emu.reset()
                self.emu.fault(**fault)
                plain_stdout, plain_stderr = self.run_redirected(mode)

                self.assertIn("文件上传成功!".encode(), stdout)
                # Standard output is the same byte for byte; nothing on a redirected stderr.
                self.assertEqual(steady(stdout.decode()), steady(plain_stdout.decode()))
                self.assertEqual(plain_stderr, b"")
                # The lines drawn, each one over the one before, and erased in the end.
                draws = drawn(terminal)
                self.assertTrue(draws, repr(terminal))
                self.assertRegex(draws[-1].strip(), r"B/s")
                self.assertTrue(any(re.search(shown, d.rstrip()) for d in draws), draws)
                text, cursor = screen(terminal)
                self.assertEqual(cursor, 0, repr(terminal))
                self.assertEqual(text.strip(), "", repr(terminal))
                self.assertNotIn("\n", terminal)

    def test_network_stage_shows_the_running_command_and_erases_it(self):
        with open(os.path.join(self.cwd, "src.bin"), "wb") as f:
            f.write(b"small")
        stdout, terminal = self.run_on_terminal("normal")
        plain_stdout, plain_stderr = self.run_redirected("normal")
        self.assertIn("正在进行网络检测......[√]".encode(), stdout)
        self.assertEqual(steady(stdout.decode()), steady(plain_stdout.decode()))
        self.assertEqual(plain_stderr, b"")
        draws = [d.strip() for d in drawn(terminal)]
        ping = " ".join(native_command("ping", "127.0.0.1"))
        self.assertTrue(any(re.fullmatch(re.escape(ping) + r" \d+s", d) for d in draws), draws)
        self.assertTrue(any(re.fullmatch(r"GET http://localhost:\d+ \d+s", d) for d in draws),
                        draws)
        text, cursor = screen(terminal)
        self.assertEqual((text.strip(), cursor), ("", 0), repr(terminal))
        self.assertNotIn("\n", terminal)


if __name__ == "__main__":
    unittest.main()
