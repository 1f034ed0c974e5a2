"""The user guides (docs/user-guide.md, docs/zh/用户指南.md) keep up with the program.

Every option the built program's option table declares (its --help) and every advice text the
tool can print must appear in both guides, so that an option or an advice added to the program
without its entry in the guides fails here.

The advice texts are read from the tool's sources, where each failed check writes its own: the
title and advice of every error record made (zuqProbeError(TITLE, ADVICE), record.add(TITLE,
ADVICE)), the advice constants (k...Advice), and whatever the advice functions and the service
rule table return or print. An advice is a pattern: its literal pieces in order, with any text
where the program puts a value (the user's endpoint, a URL, ...) or breaks the line. The guides
quote it with a placeholder there, such as EndPoint(ENDPOINT).
"""

import glob
import os
import re
import subprocess
import unittest

from e2e_support import SOURCE_DIR, ZUQPROBE

TOOL_SOURCES = os.path.join(SOURCE_DIR, "src", "zuqprobe")
GUIDES = [os.path.join(SOURCE_DIR, "docs", "user-guide.md"),
          os.path.join(SOURCE_DIR, "docs", "zh", "用户指南.md")]

# Blocks (functions, lambdas inside them, table initializers) whose returned or printed texts
# are advice.
ADVICE_OWNER = re.compile(r"[Aa]dvice|Rules$|^helpUserCorrect")
# The longest value a placeholder in a guide may stand for, and the most text between two lines
# of one advice.
GAP = ".{0,240}?"

TOKEN = re.compile(r"""
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<string>(?:u8|u|U|L)?"(?:[^"\\\n]|\\.)*")
  | (?P<char>'(?:[^'\\\n]|\\.)*')
  | (?P<word>[A-Za-z_][A-Za-z_0-9]*)
  | (?P<number>[0-9][0-9A-Za-z_.']*)
  | (?P<arrow>->|::)
  | (?P<space>\s+)
  | (?P<punct>.)
""", re.VERBOSE | re.DOTALL)

ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"', "'": "'", "0": "\0"}


def unescape(literal):
    body = literal[literal.index('"') + 1:-1]
    return re.sub(r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(1)), body)


def tokens(text):
    """(kind, value) pairs; adjacent string literals are joined as the compiler joins them."""
    out = []
    for m in TOKEN.finditer(text):
        kind = m.lastgroup
        if kind in ("comment", "space"):
            continue
        value = m.group()
        if kind == "string":
            value = unescape(value)
            if out and out[-1][0] == "string":
                out[-1] = ("string", out[-1][1] + value)
                continue
        out.append((kind, value))
    return out


class Text:
    """A text the program builds: literal pieces and the places where it puts a value."""

    def __init__(self, parts):
        self.parts = parts  # str for a literal piece, None for a value

    def pieces(self):
        words = []
        for part in self.parts:
            if part is not None:
                words += [w.strip() for w in re.split(r"[\r\n\t]+", part)]
        return [w for w in words if w]

    def pattern(self):
        return re.compile(GAP.join(re.escape(w) for w in self.pieces()), re.DOTALL)

    def shown(self):
        return "…".join(self.pieces())


def expression(toks, i, stops):
    """The expression starting at toks[i], up to a top-level token in `stops`: (Text, end)."""
    parts, depth = [], 0
    while i < len(toks):
        kind, value = toks[i]
        if depth == 0 and kind == "punct" and value in stops:
            break
        if kind == "punct" and value in "([{":
            depth += 1
        elif kind == "punct" and value in ")]}":
            depth -= 1
            if depth < 0:
                break
        if kind == "string" and depth == 0:
            parts.append(value)
        elif kind == "string":
            parts.append(value)  # inside a call such as std::string("..."): still shown
        elif not (kind == "punct" and value == "+") and (not parts or parts[-1] is not None):
            parts.append(None)
        i += 1
    return Text(parts), i


class ToolSources:
    """The titles and advice texts of the tool's sources (tests excluded)."""

    def __init__(self, paths):
        self.titles = {}  # text -> where
        self.advice = {}  # shown text -> (Text, where)
        self.consts = {}  # constexpr char kName[] = "..."; of every file, headers included
        files = []
        for path in sorted(paths):
            with open(path, encoding="utf-8") as f:
                files.append((os.path.basename(path), tokens(f.read())))
        for name, toks in files:
            self.read_constants(name, toks)
        for name, toks in files:
            if name.endswith(".cpp"):
                self.read(name, toks)

    def constant(self, consts, toks, i):
        """The text of a lone constant name or literal at toks[i], or None."""
        kind, value = toks[i]
        if kind == "string":
            return value
        if kind == "word" and value in consts:
            return consts[value]
        return None

    def add_advice(self, text, where):
        if text.pieces():
            self.advice.setdefault(text.shown(), (text, where))

    def add_record(self, consts, toks, i, where):
        """An error record's (TITLE, ADVICE) arguments starting at toks[i]."""
        title_end = expression(toks, i, ",)")[1]
        if title_end >= len(toks) or toks[title_end][1] != ",":
            return
        title = self.constant(consts, toks, i) if title_end == i + 1 else None
        if title:
            self.titles.setdefault(title, where)
        text, _ = expression(toks, title_end + 1, ",)")
        if text.parts == [None] and toks[title_end + 1][1] in consts:
            text = Text([consts[toks[title_end + 1][1]]])
        self.add_advice(text, where)

    def read_constants(self, name, toks):
        for i in range(len(toks) - 5):
            if (toks[i][1] == "char" and toks[i + 1][0] == "word" and toks[i + 2][1] == "["
                    and toks[i + 3][1] == "]" and toks[i + 4][1] == "="
                    and toks[i + 5][0] == "string"):
                self.consts[toks[i + 1][1]] = toks[i + 5][1]
                if toks[i + 1][1].endswith("Advice"):
                    self.add_advice(Text([toks[i + 5][1]]), name)
                if toks[i + 1][1].endswith("Title"):
                    self.titles.setdefault(toks[i + 5][1], name)

    def read(self, name, toks):
        consts = self.consts
        owners = []  # the name each open block belongs to
        paren_before = {}
        stack = []
        for i, (kind, value) in enumerate(toks):
            if value == "(":
                stack.append(i)
            elif value == ")" and stack:
                paren_before[i] = stack.pop()
            where = "%s (%s)" % (name, owners[-1] if owners else "")
            if value == "{":
                owner = None
                if i > 0 and toks[i - 1][1] == ")" and (i - 1) in paren_before:
                    j = paren_before[i - 1] - 1
                    if toks[j][0] == "word" and toks[j][1] not in ("if", "for", "while",
                                                                  "switch", "catch"):
                        owner = toks[j][1]
                elif i > 1 and toks[i - 1][1] == "=":
                    j = i - 2
                    while j > 0 and toks[j][1] in ("]", "["):
                        j -= 1
                    owner = toks[j][1]
                owners.append(owner or (owners[-1] if owners else ""))
                # {&value, "advice"}: a table pairing a value with the advice for its absence.
                if (toks[i + 1][1] == "&" and toks[i + 2][0] == "word" and toks[i + 3][1] == ","
                        and toks[i + 4][0] == "string"):
                    self.add_advice(expression(toks, i + 4, ",}")[0], where)
            elif value == "}" and owners:
                owners.pop()
            elif kind == "word" and value == "zuqProbeError" and toks[i + 1][1] in "({":
                self.add_record(consts, toks, i + 2, where)
            elif (kind == "word" and value == "zuqProbeError" and toks[i + 1][0] == "word"
                  and toks[i + 2][1] in "({"):  # zuqProbeError err(TITLE, ADVICE)
                self.add_record(consts, toks, i + 3, where)
            elif (kind == "word" and value == "add" and toks[i - 1][1] in (".", "->")
                  and toks[i + 1][1] == "("):
                self.add_record(consts, toks, i + 2, where)
            elif owners and ADVICE_OWNER.search(owners[-1]):
                if kind == "word" and value == "return":
                    self.add_advice(expression(toks, i + 1, ";")[0], where)
                elif (kind == "word" and ADVICE_OWNER.search(value) and toks[i + 1][1] == "="
                      and toks[i + 2][1] != "="):
                    self.add_advice(expression(toks, i + 2, ";")[0], where)
                elif (kind == "word" and value == "line" and toks[i - 1][1] == "."
                      and toks[i + 1][1] == "("):
                    self.add_advice(expression(toks, i + 2, ")")[0], where)


def tool_sources():
    paths = [p for p in glob.glob(os.path.join(TOOL_SOURCES, "*.cpp"))
             + glob.glob(os.path.join(TOOL_SOURCES, "*.h"))
             if not re.search(r"_test\.(cpp|h)$", p)]
    return ToolSources(paths)


def program_options():
    """Every option name (-x and --long) the built program's --help lists."""
    run = subprocess.run([ZUQPROBE, "--help"], capture_output=True, timeout=60)
    text = run.stdout.decode("utf-8", "replace")
    return sorted(set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", text)) - {"-", "--"})


class UserGuideTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.guides = {}
        for path in GUIDES:
            with open(path, encoding="utf-8") as f:
                cls.guides[os.path.relpath(path, SOURCE_DIR)] = f.read()
        cls.sources = tool_sources()

    def test_reads_the_advice_of_every_kind_of_source(self):
        # One text from each way the sources hold advice: a constant, a record made with a title,
        # an advice function's return, the service rule table, the table of missing values, the
        # service-error default line, a value put between two literal pieces.
        found = set(self.sources.advice)
        for text in ["可能是没有安装nslookup，也有可能是DNS存在异常!",
                     "Bucket名称必须以小写字母或者数字开头",
                     "用https访问的端口上的服务器没有用TLS应答",
                     "提供的AccessKeySecret可能不正确",
                     "AccessKeySecret不能为空!",
                     "根据错误码(ErrorCode):…和错误信息(ErrorMessage):…，快速排查错误",
                     "可能是输入错误的-p(…)地址，或者检查网络状况是否正常,也有可能是网络不通，"]:
            self.assertTrue(any(text in shown for shown in found),
                            "%s not among the advice read from the sources" % text)
        for title in ["网络检测异常", "参数检测问题", "Object已存在", "HTTP检测应答", "网络检测(TCP)"]:
            self.assertIn(title, self.sources.titles)

    def test_every_option_is_in_both_guides(self):
        options = program_options()
        self.assertIn("--endpoint", options)
        self.assertIn("-p", options)
        for guide, text in self.guides.items():
            missing = [o for o in options
                       if not re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(o), text)]
            self.assertEqual(missing, [], "options missing from %s" % guide)

    def test_every_advice_text_and_title_is_in_both_guides(self):
        for guide, text in self.guides.items():
            missing = ["%s  [%s]" % (shown, where)
                       for shown, (advice, where) in sorted(self.sources.advice.items())
                       if not advice.pattern().search(text)]
            missing += ["title %s  [%s]" % (title, where)
                        for title, where in sorted(self.sources.titles.items())
                        if title not in text]
            self.assertEqual(missing, [], "advice missing from %s" % guide)


if __name__ == "__main__":
    unittest.main()
