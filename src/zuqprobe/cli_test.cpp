/*
 * Tests the command-line layer end to end: reading arguments into `zuqProbe`, the help, refusal
 * and list outcomes, the usage text and how it prints, copying fields into the run globals, and
 * masking the command line for the log. Every parse goes through the local `parse` helper, which
 * puts a program path in front because `parseCommandLine` expects one. The test that writes
 * globals resets them before and after. The usage test swaps the console sink to capture output
 * and then restores the previous sink.
 */
#include "zuqprobe/cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "zuqprobe/globals.h"

namespace zuqprobe {
namespace {

// The exact help output: the fourteen declared options in declaration order, then the -h/--help
// entry that the parser adds. The default check address fills both columns of the -a line.
// `Refusals` builds its expected "Bad flag" text on top of this string.
const char kHelp[] =
    "Usage of zuqprobe:\n"
    "Options:\n"
    "                              --download                      文件下载\n"
    "                              --upload                        文件上传\n"
    "  -v                          --version                       获取zuqprobe的版本信息\n"
    "  -c                          --cname                         EndPoint采用cname\n"
    "  -s                          --src=                          "
    "上传文件的路径,可以是相对路径也可以是绝对路径\n"
    "  -m                          --mode=                         "
    "文件的上传方式(normal|append|multipart)\n"
    "  -i                          --id=                           AccesskeyId\n"
    "  -k                          --key=                          AccesskeySecret\n"
    "  -p                          --endpoint=                     EndPoint\n"
    "  -b                          --bucket=                       BucketName\n"
    "  -o                          --object=                       "
    "ObjectName, 上传时，表示上传到服务器端的名称。下载时，表示下载服务器端文件的名称\n"
    "  -f                          --from=                         服务器端下载文件的地址信息\n"
    "  -t                          --to=                           文件本地保存的地址\n"
    "  -a https://www.example.com  --addr=https://www.example.com  "
    "如果是内网，提供内网某个域名或IP，如果是公网，提供一个公网的地址或域名\n"
    "  -h                          --help                          Show usage message\n"
    "\n";

// `args` is taken by value, so inserting the program path never changes the caller's list.
OptionParser::Outcome parse(std::vector<std::string> args, zuqProbe& p) {
  args.insert(args.begin(), "./bin/zuqprobe");
  return parseCommandLine(args, p);
}

TEST(CliTest, HelpListsTheOptionsInOrder) {
  zuqProbe p;
  // Help is an exit with status 0, and its output must match `kHelp` byte for byte.
  const auto out = parse({"--help"}, p);
  EXPECT_TRUE(out.exit);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.output, kHelp);
}

TEST(CliTest, OptionsReachTheirFields) {
  zuqProbe p;
  const auto out =
      parse({"--download", "--upload", "-c",       "-s", "f.txt", "-m", "append",  "-i",
             "ID",         "-k",       "SK",       "-p", "ep",    "-b", "bkt",     "-o",
             "obj",        "-f",       "http://u", "-t", "dir",   "-a", "10.0.0.1"},
            p);
  ASSERT_FALSE(out.exit) << out.output;
  EXPECT_TRUE(p.download);
  EXPECT_TRUE(p.upload);
  EXPECT_TRUE(p.cname);
  EXPECT_FALSE(p.version);
  EXPECT_EQ(p.fileUploadPath, "f.txt");
  EXPECT_EQ(p.fileOperationMode, "append");
  EXPECT_EQ(p.accessKeyID, "ID");
  EXPECT_EQ(p.accessKeySecret, "SK");
  EXPECT_EQ(p.endPoint, "ep");
  EXPECT_EQ(p.bucketName, "bkt");
  EXPECT_EQ(p.objectName, "obj");
  EXPECT_EQ(p.url, "http://u");
  EXPECT_EQ(p.downFileSavePath, "dir");
  EXPECT_EQ(p.netChechIP, "10.0.0.1");

  resetGlobals();
  setRunGlobals(p);
  EXPECT_EQ(ACCESSKEYID, "ID");
  EXPECT_EQ(ACCESSEYSECRET, "SK");
  EXPECT_EQ(ENDPOINT, "ep");
  EXPECT_EQ(BUCKETNAME, "bkt");
  EXPECT_EQ(OBJECTNAME, "obj");
  EXPECT_TRUE(CNAME);
  EXPECT_EQ(URL, "http://u");
  resetGlobals();
}

TEST(CliTest, AcceptedForms) {
  {
    zuqProbe p;
    // With only the program path, parsing goes on and every field keeps its default.
    ASSERT_FALSE(parse({}, p).exit);
    EXPECT_EQ(p.netChechIP, kDefaultCheckAddress);
    EXPECT_FALSE(p.download || p.upload || p.version || p.cname);
  }
  {
    zuqProbe p;
    // Unique prefixes such as "--ver" and "--end" are accepted. The "=" form lets a value begin
    // with "-". When -b is repeated, the last value ("b") wins.
    ASSERT_FALSE(parse({"--ver", "--end", "ep", "--key=-secret", "-b", "a", "-b", "b"}, p).exit);
    EXPECT_TRUE(p.version);
    EXPECT_EQ(p.endPoint, "ep");
    EXPECT_EQ(p.accessKeySecret, "-secret");
    EXPECT_EQ(p.bucketName, "b");
  }
  {
    zuqProbe p;
    // In a short group "c" sets its flag, then "i" and "k" each take the next free argument in
    // order: ID, then SK.
    ASSERT_FALSE(parse({"-cik", "ID", "SK"}, p).exit);
    EXPECT_TRUE(p.cname);
    EXPECT_EQ(p.accessKeyID, "ID");
    EXPECT_EQ(p.accessKeySecret, "SK");
  }
}

TEST(CliTest, Refusals) {
  const std::string bad = std::string(kHelp) + "\nBad flag: ";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;
  };
  // "--c" is refused with the help text because it is not a unique prefix. "-k -secret" is refused
  // because a separate value may not start with "-", unlike "--key=-secret" above. A flag given
  // "=" is refused. --list-options exits 0 with only the long names, even after the unknown
  // "--nope".
  const Case cases[] = {
      {{"--c"}, 1, bad + "--c\n"},  // --cname or --create-manpage
      {{"--address", "x"}, 1, bad + "--address\n"},
      {{"-k", "-secret"}, 1, "Flag -k requires argument!\n"},
      {{"--upload=yes"}, 1, "Flag --upload=yes doesn't want an argument!\n"},
      {{"--nope", "--list-options"},
       0,
       "--download\n--upload\n--version\n--cname\n--src\n--mode\n--id\n--key\n--endpoint\n"
       "--bucket\n--object\n--from\n--to\n--addr\n--help\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    zuqProbe p;
    const auto out = parse(c.args, p);
    EXPECT_TRUE(out.exit);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.output, c.output);
  }
}

TEST(CliTest, UsageText) {
  const auto lines = usageLines();
  // 22 lines: two headers, a download block of ten lines, an upload block of ten lines, and the
  // version line.
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines[0], "使用说明: ");
  EXPECT_EQ(lines[2],
            "         zuqprobe --download -f url -i access_key_id -k access_key_secret -p EndPoint "
            "-b bucket_name [-t local_path] [-o object_name] [-a address]");
  EXPECT_EQ(lines[10],
            "         -a --addr      指定的网络检测地址，默认为www.example.com"
            "，如果您使用的是专有云，请一定要选择该网络内可以访问的地址。");
  EXPECT_EQ(lines[20],
            "         -a --addr     指定的网络检测地址，默认为www.example.com"
            "，如果您使用的是专有云，请一定要选择该网络内可以访问的地址。");
  EXPECT_EQ(lines[21], "zuqprobe当前的版本是：zuqprobe 1.0.0");
  // The option lines of each block describe their options from one column.
  for (std::size_t i = 3; i < 21; ++i) {
    // Entries 11 and 12 are the upload heading and its command line, not option lines.
    if (i == 11 || i == 12) continue;
    SCOPED_TRACE(lines[i]);
    // `gap` is the first space after the long name. For "         -f --from      ..." the names
    // start at 9, -f ends at 10, --from covers 12–17, and the description starts at 24. Upload
    // lines are one column narrower, so they start at 23.
    const std::size_t names = lines[i].find_first_not_of(' ');
    const std::size_t gap = lines[i].find(' ', lines[i].find(' ', names) + 1);
    EXPECT_EQ(lines[i].find_first_not_of(' ', gap), i < 11 ? 24u : 23u);
  }

  std::string printed;
  // `setConsoleSink` hands back the sink it replaces, so the capture can be undone and later
  // output goes where it went before.
  auto previous = platform::setConsoleSink([&](std::string_view s) { printed += s; });
  usage();
  platform::setConsoleSink(previous);
  std::string expected;
  for (const auto& line : lines) expected += line + "\n";
  EXPECT_EQ(printed, expected);
}

TEST(CliTest, MaskedCommandLine) {
  // Every way the parser accepts an id or a secret; "KID" and "SEC" mark the values to hide.
  struct Case {
    std::vector<std::string> args;
    std::string masked;
  };
  // "KID" and "SEC" appear only as values to hide. The checks after the loop depend on that.
  const Case cases[] = {
      {{"zuqprobe", "--upload", "-i", "KID", "-k", "SEC"},
       "zuqprobe  --upload  -i    ********  -k    ********  "},
      {{"/opt/zuqprobe", "--id", "KID", "--key", "SEC"},
       "/opt/zuqprobe  --id    ********  --key    ********  "},
      {{"zuqprobe", "--i", "KID", "--ke", "SEC"}, "zuqprobe  --i    ********  --ke    ********  "},
      {{"zuqprobe", "-ck", "SEC"}, "zuqprobe  -ck    ********  "},
      {{"zuqprobe", "-ik", "KID", "SEC", "-p", "ep"},
       "zuqprobe  -ik    ********    ********  -p  ep  "},
      {{"zuqprobe", "-bk", "bkt", "SEC", "x"}, "zuqprobe  -bk  bkt    ********  x  "},
      {{"zuqprobe", "-kb", "SEC", "bkt"}, "zuqprobe  -kb    ********  bkt  "},
      {{"zuqprobe", "--key=SEC", "--id=KID"}, "zuqprobe  --key=  ********  --id=  ********  "},
      {{"zuqprobe", "--k=-SEC=", "--key="}, "zuqprobe  --k=  ********  --key=  ********  "},
      {{"zuqprobe", "-k", "SEC", "--key", "SEC2"}, "zuqprobe  -k    ********  --key    ********  "},
      // Not values of the id or secret: the parser reads "k" as an object name here, and
      // --src's value may contain "-k" without taking the next argument.
      {{"zuqprobe", "-o", "k", "i", "--src=-k", "x"}, "zuqprobe  -o  k  i  --src=-k  x  "},
      // After "--" nothing is an option, but the argument after a literal -k is still hidden.
      {{"zuqprobe", "--", "-k", "SEC"}, "zuqprobe  --  -k    ********  "},
      // A password inside a download URL is hidden too, the rest of the URL kept.
      {{"zuqprobe", "-f", "http://u:SEC@h/o", "--from=https://u:SEC@h/"},
       "zuqprobe  -f  http://u:xxxxx@h/o  --from=https://u:xxxxx@h/  "},
      {{"zuqprobe", "-tf", "d", "http://u:SEC@h:1/o"}, "zuqprobe  -tf  d  http://u:xxxxx@h:1/o  "},
      // So is one in a scheme-relative URL, the endpoint, the check address, or an argument
      // the parser does not take; names of files and objects are shown as typed.
      {{"zuqprobe", "-f", "//u:SEC@h/x", "-p", "http://u:SEC@h", "--endpoint=https://u:SEC@h"},
       "zuqprobe  -f  //u:xxxxx@h/x  -p  http://u:xxxxx@h  --endpoint=https://u:xxxxx@h  "},
      {{"zuqprobe", "-a", "http://u:SEC@h", "http://u:SEC@h", "--bogus=//u:SEC@h"},
       "zuqprobe  -a  http://u:xxxxx@h  http://u:xxxxx@h  --bogus=//u:xxxxx@h  "},
      {{"zuqprobe", "-o", "//a:b@c", "--to=//a:b@c"}, "zuqprobe  -o  //a:b@c  --to=//a:b@c  "},
  };
  // Each case covers one way the parser can bind a value. In "-bk bkt SEC", b takes "bkt" and k
  // takes "SEC". In "--k=-SEC=" the text is kept up to the first "=" only. The "--" case is hidden
  // by the literal-flag pass, not by the parser.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const std::string masked = maskedCommandLine(c.args);
    EXPECT_EQ(masked, c.masked);
    // Beyond the exact text, no marker may survive anywhere in the output.
    EXPECT_EQ(masked.find("SEC"), std::string::npos);
    EXPECT_EQ(masked.find("KID"), std::string::npos);
  }
  // An empty argument list gives an empty string, not a lone separator.
  EXPECT_EQ(maskedCommandLine({}), "");
}

}  // namespace
}  // namespace zuqprobe
