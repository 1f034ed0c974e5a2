/*
 * Builds each manual page by declaring the tool's options into a throwaway parser (parseFlagArg
 * over a scratch probe) and handing the parser's manPage a set of per-language words: title
 * fields, headings, the sections before and after the option list, and a describe callback that
 * finds each option's text by its first long name. The two text tables are function-local statics,
 * built on first use and shared by the page builders and by optionsWithout, which walks the same
 * declared options to report any option a table lacks. Where a table has no entry, describe falls
 * back to the option's own help text.
 */
#include "zuqprobe/manual.h"

#include <map>
#include <string_view>

#include "zuqprobe/cli.h"
#include "zuqprobe/option_parser.h"

namespace zuqprobe {

namespace {

using Words = OptionParser::ManPageWords;

// Shown as typed in both languages.
constexpr const char kExamples[] =
    "zuqprobe --upload -i ACCESS_KEY_ID -k ACCESS_KEY_SECRET -p ENDPOINT -b BUCKET\n"
    "zuqprobe --upload -m multipart -s ./big.bin -i ACCESS_KEY_ID -k ACCESS_KEY_SECRET "
    "-p ENDPOINT -b BUCKET\n"
    "zuqprobe --download -o reports/q3.txt -t ./q3.txt -i ACCESS_KEY_ID -k ACCESS_KEY_SECRET "
    "-p ENDPOINT -b BUCKET\n"
    "zuqprobe --download -f https://bucket.example.com/public/readme.txt";
// Printed as it stands in the FILES section of both pages.
constexpr const char kLogFile[] = "logZuqProbeYYYYMMDDhhmmss.txt";

// English descriptions, keyed by the option's first long name.
const std::map<std::string, std::string, std::less<>>& englishHelp() {
  // std::less<> makes the map's find and contains accept any string-like key without first
  // building a std::string.
  static const std::map<std::string, std::string, std::less<>> texts = {
      {"--download", "Check a download: the network path to the service, then one download."},
      {"--upload", "Check an upload: the network path to the service, then one upload."},
      {"--version", "Print the version of zuqprobe and exit."},
      {"--cname",
       "The endpoint is a custom domain name bound to the bucket: requests go to it without the "
       "bucket name in front."},
      {"--src",
       "The file to upload, as a relative or absolute path. Without it a small test file is "
       "written, uploaded and removed again."},
      {"--mode", "How to upload: normal, append or multipart (empty means normal)."},
      {"--id", "The AccessKey ID your application uses."},
      {"--key",
       "The AccessKey secret your application uses. The log file shows it masked. A secret that "
       "starts with - is written as --key=SECRET."},
      {"--endpoint",
       "The endpoint your application uses: a host name or IP address, optionally with :PORT and "
       "an http:// or https:// in front."},
      {"--bucket", "The bucket your application uses."},
      {"--object",
       "The object name: for an upload the name to store the file under, for a download the "
       "object to fetch."},
      {"--from",
       "A URL to download with a plain, unsigned GET (the object must be readable without a "
       "signature)."},
      {"--to", "Where to save the downloaded file: a file name, or an existing directory."},
      {"--addr",
       "The address the network check pings first. In a private cloud or an isolated network, "
       "name a domain or IP address that network can reach; on the internet, a public one."},
      {"--help", "Print the option table and exit."},
      {"--list-options", "Print every long option name, one per line, and exit."},
      {"--create-manpage", "Print a manual page in troff format and exit."},
  };
  return texts;
}

// Chinese explanations, keyed like the English ones. The Chinese page shows each option's help
// text (the one -h prints) followed by its explanation; the parser's own options, whose help
// texts are English, show the explanation alone.
const std::map<std::string, std::string, std::less<>>& chineseHelp() {
  // Keys must match the English table's exactly; optionsWithoutChinese reports any declared option
  // whose first long name is missing here.
  static const std::map<std::string, std::string, std::less<>> texts = {
      {"--download", "检查下载：先检测到服务的网络，再执行一次下载。"},
      {"--upload", "检查上传：先检测到服务的网络，再执行一次上传。"},
      {"--version", "显示zuqprobe的版本后退出。"},
      {"--cname", "EndPoint是绑定到Bucket的自定义域名：请求直接发往该域名，前面不加Bucket名称。"},
      {"--src",
       "要上传的文件，可以是相对路径或绝对路径。不写时，工具写一个小测试文件，上传后再把它删除。"},
      {"--mode", "上传方式：normal、append或multipart(为空时为normal)。"},
      {"--id", "应用使用的AccessKey ID。"},
      {"--key", "应用使用的AccessKey Secret。日志文件中隐藏显示。以-开头的秘钥要写成--key=秘钥。"},
      {"--endpoint",
       "应用使用的EndPoint：域名或IP地址，可以带:端口，前面可以加http://或https://。"},
      {"--bucket", "应用使用的Bucket。"},
      {"--object", "对象名：上传时为保存文件所用的名称，下载时为要下载的对象。"},
      {"--from", "用不带签名的普通GET下载的URL(对象必须无需签名即可读取)。"},
      {"--to", "下载文件的保存位置：一个文件名，或一个已存在的目录。"},
      {"--addr",
       "网络检测首先ping的地址。在专有云或隔离网络中，请提供该网络可以访问的域名或IP地址；"
       "在公网上，提供一个公网地址。"},
      {"--help", "显示选项表后退出。"},
      {"--list-options", "逐行列出所有长选项名后退出。"},
      {"--create-manpage", "以troff格式输出手册页后退出。"},
  };
  return texts;
}

// The parser's own options: their help texts are English, so the Chinese page leaves them out.
bool parsersOwn(const OptionParser::Option& opt) {
  // Only the first long name is compared, so a matching name in a later position does not count;
  // an option without long names is never the parser's own.
  return !opt.longNames.empty() &&
         (opt.longNames.front() == "--help" || opt.longNames.front() == "--list-options" ||
          opt.longNames.front() == "--create-manpage");
}

// Three cases: no long name or no table entry gives the help text alone; a parser-own option or an
// empty help text gives the explanation alone; otherwise both joined by a full stop, so help "X"
// and explanation "Y" give "X。Y".
std::string chineseDescription(const OptionParser::Option& opt) {
  if (opt.longNames.empty()) return opt.help;
  const auto it = chineseHelp().find(opt.longNames.front());
  if (it == chineseHelp().end()) return opt.help;
  if (parsersOwn(opt) || opt.help.empty()) return it->second;
  return opt.help + "。" + it->second;
}

// Falls back to opt.help both when the option has no long name and when the table has no entry for
// it.
std::string lookup(const std::map<std::string, std::string, std::less<>>& texts,
                   const OptionParser::Option& opt) {
  if (opt.longNames.empty()) return opt.help;
  const auto it = texts.find(opt.longNames.front());
  return it == texts.end() ? opt.help : it->second;
}

Words englishWords() {
  Words w;
  w.titleFields = {"", kVersionText, "User Commands"};
  w.summary = "diagnose uploads to and downloads from ZUQ object storage";
  // Called once per option by manPage; the lambda captures nothing, since the table is a static
  // reached through englishHelp.
  w.describe = [](const OptionParser::Option& opt) { return lookup(englishHelp(), opt); };
  w.before = {
      {"DESCRIPTION",
       {{"zuqprobe is for a customer whose application cannot store objects in a ZUQ bucket or "
         "cannot fetch them. Run it with the same access key pair, endpoint and bucket as the "
         "failing application. It checks the arguments, checks the network path to the service "
         "(ping, route trace and name lookup of the service's host, and an HTTP request), "
         "performs one real timed transfer, removes what it created, and prints a report with "
         "advice in Chinese."},
        {"Every run also writes a log file with the full output of the network commands and the "
         "outcome of every step, to hand on to support staff."}}},
  };
  // Section texts are kept by hand, and the Chinese page's EXIT STATUS and FILES texts must say
  // the same; nothing here compares them with what main returns.
  w.after = {
      {"EXAMPLES", {{kExamples, true}}},
      {"EXIT STATUS",
       {{"0 whatever the probe found, 1 when the command line cannot be parsed, 130 when the run "
         "was interrupted, 129 when its terminal went away. Scripts must read the console "
         "text."}}},
      {"FILES", {{kLogFile, true}, {"The log file, written into the current directory."}}},
      {"SEE ALSO", {{"ping(8), traceroute(1), nslookup(1)"}}},
  };
  return w;
}

// Unlike the English words, these replace every heading and label and set cjkLines; the English
// page keeps ManPageWords' defaults for them.
Words chineseWords() {
  Words w;
  w.titleFields = {"", kVersionText, "用户命令"};
  w.cjkLines = true;
  w.nameHeading = "名称";
  w.synopsisHeading = "概要";
  w.optionsHeading = "选项";
  w.optionsWord = "选项";
  w.valueWord = "值";
  w.defaultLabel = "默认值: ";
  w.describe = [](const OptionParser::Option& opt) { return chineseDescription(opt); };
  w.before = {
      {"描述",
       {{"当您的应用无法向ZUQ对象存储的存储空间(bucket)上传或下载对象时，请使用zuqprobe。"
         "请使用与出错的应用相同的AccessKey、EndPoint和BucketName运行它。它会检查参数，"
         "检测到服务的网络(ping、路由跟踪、域名解析和一次HTTP请求)，执行一次真实的计时传输，"
         "删除它创建的内容，并输出带有建议的报告。"},
        {"每次运行都会写一个日志文件，其中包含网络命令的完整输出和每一步的结果，可以交给技术支持人"
         "员。"}}},
  };
  w.after = {
      {"示例", {{kExamples, true}}},
      {"退出状态",
       {{"无论检测结果如何均为0；无法解析命令行时为1；运行被中断时为130；终端关闭时为129。"
         "脚本须读取控制台输出。"}}},
      {"文件", {{kLogFile, true}, {"日志文件，写在当前目录中。"}}},
      {"参见", {{"ping(8), traceroute(1), nslookup(1)"}}},
  };
  return w;
}

}  // namespace

namespace {

// The first long name (or short name) of every declared option without a text in `texts`.
std::vector<std::string> optionsWithout(
    const std::map<std::string, std::string, std::less<>>& texts) {
  // parseFlagArg binds the options to the scratch probe's fields; only the parser's option list is
  // read, never the probe.
  zuqProbe scratch;
  OptionParser parser;
  parseFlagArg(scratch, parser);
  std::vector<std::string> missing;
  for (const OptionParser::Option* opt : parser.allOptions()) {
    // An option with short names only is reported as "-" followed by its first short name, which
    // matches none of the tables' long-name keys.
    const std::string name =
        opt->longNames.empty() ? "-" + opt->shortNames.front() : opt->longNames.front();
    if (!texts.contains(name)) missing.push_back(name);
  }
  return missing;
}

}  // namespace

std::vector<std::string> optionsWithoutEnglish() { return optionsWithout(englishHelp()); }

std::vector<std::string> optionsWithoutChinese() { return optionsWithout(chineseHelp()); }

// A fresh scratch probe and parser are built on every call, the same way optionsWithout builds
// them, so the page lists exactly the options that check covers.
std::string manualPage(ManualLanguage language) {
  zuqProbe scratch;
  OptionParser parser;
  parseFlagArg(scratch, parser);
  return parser.manPage("zuqprobe",
                        language == ManualLanguage::kEnglish ? englishWords() : chineseWords());
}

}  // namespace zuqprobe
