/*
 * Drives the parser through a small Tool whose fields the parser writes into. The tests check the
 * help table, the values read, exit outcomes, manual page text, where scan finds each value, and
 * character counting. Each case builds a fresh Tool so the holders start from their defaults.
 */
#include "zuqprobe/option_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuqprobe {
namespace {

// A small table with the shapes that matter: a flag without a short name, a text option with a
// default, and one whose default is wider in bytes than in characters. "--l" is shared by --lang
// and the parser's own --list-options.
struct Tool {
  bool verbose = false, quiet = false;
  std::string name, mode, lang;
  OptionParser parser;

  // This declaration order is the order of the help table, the option list and the manual page,
  // with the built-in -h/--help after these.
  Tool() {
    parser.addFlag({"-v", "--verbose"}, "talk more", &verbose);
    parser.addFlag({"--quiet"}, "talk less", &quiet);
    parser.addText({"-n", "--name"}, "名字", "", &name);
    parser.addText({"-m", "--mode"}, "mode", "fast", &mode);
    parser.addText({"-l", "--lang"}, "语言", "中文", &lang);
  }

  OptionParser::Outcome parse(std::vector<std::string> args) {
    // parse expects args[0] to be the program path, so every case gets one put in front.
    args.insert(args.begin(), "/usr/local/bin/tool");
    return parser.parse(args);
  }
};

// Columns are padded by code points. "  -m fast" is nine characters and pads to 11, while "  -l
// 中文" is seven and gets four spaces, even though those characters display wide.
const char kToolHelp[] =
    "Usage of tool:\n"
    "Options:\n"
    "  -v       --verbose    talk more\n"
    "           --quiet      talk less\n"
    "  -n       --name=      名字\n"
    "  -m fast  --mode=fast  mode\n"
    "  -l 中文    --lang=中文    语言\n"
    "  -h       --help       Show usage message\n"
    "\n";

TEST(OptionParserTest, HelpTablePadsColumnsByCharacters) {
  Tool t;
  EXPECT_EQ(t.parser.helpText("/usr/local/bin/tool"), kToolHelp);
  // A full path and a bare name both give "tool", since only the directory part is removed.
  EXPECT_EQ(t.parser.helpText("tool"), kToolHelp);
}

TEST(OptionParserTest, DeclaringSetsDefaults) {
  Tool t;
  EXPECT_EQ(t.mode, "fast");
  EXPECT_EQ(t.lang, "中文");
  EXPECT_EQ(t.name, "");
}

TEST(OptionParserTest, ReadsValuesTheWayTheRulesSay) {
  struct Case {
    std::vector<std::string> args;
    std::string name, mode;
    bool verbose;
    std::vector<std::string> ordinary;
  };
  // "--mode=x=y" keeps everything after the first "=". In "-nm a b c" the values go in turn and
  // "c" is left ordinary. After "--" nothing is read as an option.
  const Case cases[] = {
      {{"--name", "a", "--mode=x=y"}, "a", "x=y", false, {}},
      {{"--na", "a", "--verb"}, "a", "fast", true, {}},  // unique prefixes
      {{"--name=-a", "--mode="}, "-a", "", false, {}},   // "=" takes anything, even empty
      {{"-vn", "a"}, "a", "fast", true, {}},             // group: flag then text option
      {{"-nm", "a", "b", "c"}, "a", "b", false, {"c"}},  // values taken in turn
      {{"-n", "a", "--name", "b", "-n", "c"}, "c", "fast", false, {}},  // last one wins
      {{"x", "-", "--name", "a"}, "a", "fast", false, {"x", "-"}},
      {{"--", "-v", "--name", "a"}, "", "fast", false, {"--", "-v", "--name", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Tool t;
    const auto out = t.parse(c.args);
    // On failure the outcome text is streamed so the message shows which argument stopped the
    // parse.
    EXPECT_FALSE(out.exit) << out.output;
    EXPECT_EQ(t.name, c.name);
    EXPECT_EQ(t.mode, c.mode);
    EXPECT_EQ(t.verbose, c.verbose);
    EXPECT_EQ(t.parser.ordinaryArgs(), c.ordinary);
  }
}

TEST(OptionParserTest, ExitsWithStatusAndText) {
  // Errors from an unknown flag repeat the whole help text, then name the argument after masking.
  const std::string bad = std::string(kToolHelp) + "\nBad flag: ";
  // Long names in declaration order with --help last. The two hidden options are not listed.
  const std::string list = "--verbose\n--quiet\n--name\n--mode\n--lang\n--help\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;
  };
  // In "-vh --bogus" help returns before --bogus is reached, while "--bogus -h" stops at --bogus
  // first.
  const Case cases[] = {
      {{"-h"}, 0, kToolHelp},
      {{"--he"}, 0, kToolHelp},
      {{"-vh", "--bogus"}, 0, kToolHelp},  // help ends the parse where it is selected
      {{"--bogus", "-h"}, 1, bad + "--bogus\n"},
      {{"--bogus", "--list-options"}, 0, list},  // looked for before anything else
      {{"--", "--list-options"}, 0, list},
      {{"--li"}, 0, list},
      {{"--l"}, 1, bad + "--l\n"},  // --lang or --list-options
      {{"--bogus=1"}, 1, bad + "--bogus=1\n"},
      {{"--=x"}, 1, bad + "--=x\n"},
      {{"---"}, 1, bad + "---\n"},
      {{"-vx"}, 1, bad + "-x\n"},
      {{"-é"}, 1, bad + "-é\n"},
      {{"-n=a", "b"}, 1, bad + "-=\n"},  // "=" means nothing in a short group
      {{"--name"}, 1, "Flag --name requires argument!\n"},
      {{"--na", ""}, 1, "Flag --na requires argument!\n"},
      {{"--name", "-a"}, 1, "Flag --name requires argument!\n"},
      {{"--name", "--", "a"}, 1, "Flag --name requires argument!\n"},
      {{"-n"}, 1, "Flag -n requires argument!\n"},
      {{"-nm", "a"}, 1, "Flag -m requires argument!\n"},
      {{"-vl", "-"}, 1, "Flag -l requires argument!\n"},
      {{"--verbose=yes"}, 1, "Flag --verbose=yes doesn't want an argument!\n"},
      {{"--help="}, 1, "Flag --help= doesn't want an argument!\n"},
      // An argument quoted back keeps a URL's password hidden.
      {{"--nme=http://u:pw@h/x"}, 1, bad + "--nme=http://u:xxxxx@h/x\n"},
      {{"--verbose=//u:pw@h"}, 1, "Flag --verbose=//u:xxxxx@h doesn't want an argument!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Tool t;
    const auto out = t.parse(c.args);
    EXPECT_TRUE(out.exit);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.output, c.output);
  }
}

TEST(OptionParserTest, ManPageListsEveryOptionEscaped) {
  Tool t;
  t.parser.setSummary("a tool");
  // Both the exact name ahead of an unknown flag and the unique prefix "--cr" print the page.
  for (const auto& args : {std::vector<std::string>{"--create-manpage", "--bogus"},
                           std::vector<std::string>{"--cr"}}) {
    const auto out = t.parse(args);
    ASSERT_TRUE(out.exit);
    EXPECT_EQ(out.status, 0);
    EXPECT_NE(out.output.find(".TH \"TOOL\" 1\n"), std::string::npos);
    EXPECT_NE(out.output.find(".SH NAME\ntool \\- a tool\n"), std::string::npos);
    // Hyphens come out as "\-", the value placeholder is in italics, and the default goes on its
    // own line after ".br".
    EXPECT_NE(out.output.find(".TP\n\\fB\\-l\\fR, \\fB\\-\\-lang\\fR=\\fIVALUE\\fR\n语言\n"
                              ".br\nDefault: 中文\n"),
              std::string::npos);
    EXPECT_NE(out.output.find("\\fB\\-\\-quiet\\fR\ntalk less\n"), std::string::npos);
    EXPECT_NE(out.output.find("\\fB\\-\\-create\\-manpage\\fR\n"), std::string::npos);
  }
}

TEST(OptionParserTest, ScanTellsWhereEachValueCameFrom) {
  Tool t;
  // Expect four tokens: -v, -n with its value from argument 2, --mode with an inline value, and
  // "c" as ordinary. "a" and the program path get no token.
  const auto tokens = t.parser.scan({"tool", "-vn", "a", "--mode=b", "c"});
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0].option->flag, &t.verbose);
  EXPECT_EQ(tokens[1].option->text, &t.name);
  EXPECT_EQ(tokens[1].arg, 1u);
  EXPECT_EQ(tokens[1].valueArg, 2u);
  EXPECT_EQ(tokens[2].option->text, &t.mode);
  // 7 is the length of "--mode=", where the inline value begins.
  EXPECT_EQ(tokens[2].inlineValueAt, 7u);
  EXPECT_EQ(tokens[3].kind, OptionParser::Token::Kind::kOrdinary);
  EXPECT_EQ(tokens[3].arg, 4u);
}

TEST(OptionParserTest, Utf8Width) {
  // An empty text has no characters; "é😀" is six bytes but two code points.
  EXPECT_EQ(utf8Width(""), 0u);
  EXPECT_EQ(utf8Width("ab"), 2u);
  EXPECT_EQ(utf8Width("中文"), 2u);
  EXPECT_EQ(utf8Width("é😀"), 2u);
  EXPECT_EQ(utf8Width("\xff\xe4"), 2u);  // broken bytes count one each
  // So do the bytes of an overlong form and of a surrogate, which are no characters either.
  EXPECT_EQ(utf8Width("\xe0\x80\x80"), 3u);
  EXPECT_EQ(utf8Width("\xed\xa0\x80"), 3u);
}

}  // namespace
}  // namespace zuqprobe
