"""The installed manual pages, English and Chinese, as man renders them.

The build writes both pages into a manual tree (ZUQPROBE_MAN_DIR: man1/ and zh_CN/man1/); only
the Linux build makes them. They must render without a warning and list every option the built
program reads, each with its description in the page's language.
"""

import os
import re
import shutil
import subprocess
import unittest

from e2e_support import WINDOWS, ZUQPROBE

MAN_DIR = os.environ.get("ZUQPROBE_MAN_DIR", "")
CJK = re.compile("[\u2e80-\uffef]")


def squeeze(text):
    """The text without white space or the hyphens man adds where it breaks a word."""
    return re.sub(r"[\s\u2010]+", "", text)


@unittest.skipIf(WINDOWS, "the manual pages are made by the Linux build")
class ManualPageTest(unittest.TestCase):
    def setUp(self):
        self.man = shutil.which("man")
        if self.man is None:
            self.skipTest("man is not installed")
        self.assertTrue(os.path.isdir(MAN_DIR), "no manual tree at %r" % MAN_DIR)

    def probe(self, *args):
        r = subprocess.run([ZUQPROBE, *args], capture_output=True, timeout=60, check=True)
        return r.stdout.decode("utf-8")

    def render(self, *args):
        env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MANPAGER="cat", PAGER="cat",
                   MANPATH=MAN_DIR, MANROFFSEQ="")
        env.pop("MANOPT", None)
        r = subprocess.run([self.man, *args], capture_output=True, env=env, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr.decode("utf-8"), "")
        return r.stdout.decode("utf-8")

    def test_pages_render_without_warnings(self):
        for page in ("man1/zuqprobe.1.gz", "zh_CN/man1/zuqprobe.1.gz"):
            with self.subTest(page=page):
                # As lintian checks a page: every warning of groff counts.
                self.render("--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z",
                            os.path.join(MAN_DIR, page))

    def test_english_page_describes_every_option_in_english(self):
        text = self.render("zuqprobe")
        self.assertIn(self.probe("-v").strip(), text)
        for name in self.probe("--list-options").split():
            self.assertIn(name, text)
        self.assertIsNone(CJK.search(text), "Chinese text in the English page")

    def test_chinese_page_shows_the_help_texts(self):
        text = self.render("-L", "zh_CN", "zuqprobe")
        self.assertIn(self.probe("-v").strip(), text)
        self.assertIn("选项", text)
        # Each row of the option table ends with the option's help text after two spaces.
        helps = [re.split(r"\s{2,}", row.strip())[-1]
                 for row in self.probe("-h").splitlines()[2:] if row.strip()]
        self.assertGreater(len(helps), 10)
        page = squeeze(text)
        for name in self.probe("--list-options").split():
            self.assertIn(name, text)
        for help_text in helps:
            if help_text == "Show usage message":
                continue  # the parser's own option: the Chinese page words it in Chinese
            self.assertIn(squeeze(help_text), page)

    def test_chinese_page_explains_what_the_english_page_explains(self):
        # The explanations beyond the terse help texts: a secret that starts with -, what an
        # upload does without a file, -t naming a directory, -a inside a private network, the
        # endpoint's scheme and port, the modes, the exit status of a lost terminal.
        page = squeeze(self.render("-L", "zh_CN", "zuqprobe"))
        for text in ["以-开头的秘钥要写成--key=秘钥", "不写时，工具写一个小测试文件",
                     "或一个已存在的目录", "在专有云或隔离网络中", "可以带:端口",
                     "normal、append或multipart", "终端关闭时为129"]:
            self.assertIn(squeeze(text), page)


if __name__ == "__main__":
    unittest.main()
