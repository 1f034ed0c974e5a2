#include "zuqprobe/cli.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "zuq/shown_text.h"
#include "zuq/url.h"
#include "zuqprobe/globals.h"

namespace zuqprobe {

namespace {

constexpr std::string_view kMask = "  ********  ";

// The host of an address such as "https://host:port/path": no scheme, user, port or path.
std::string hostOf(std::string_view address) { return zuq::ParseURL(address).value.Hostname(); }

}  // namespace

std::vector<std::string> usageLines() {
  const std::string host = hostOf(kDefaultCheckAddress);
  const std::string addrTail = "，如果您使用的是专有云，请一定要选择该网络内可以访问的地址。";
  return {
      "使用说明: ",
      "[下载]:",
      "         zuqprobe --download -f url -i access_key_id -k access_key_secret -p EndPoint -b "
      "bucket_name [-t local_path] [-o object_name] [-a address]",
      "         -f --from      指定下载的路径URL",
      "         -t --to        保存下载文件的路径",
      "         -i --id        AccesskeyID",
      "         -k --key       AccesskeySecret",
      "         -p --endpoint  EndPoint",
      "         -b --bucket    BucketName",
      "         -o --object    文件下载的object名字",
      "         -a --addr      指定的网络检测地址，默认为" + host + addrTail,
      "[上传]:",
      "         zuqprobe --upload -i access_key_id -k access_key_secret -p EndPoint -b bucket_name "
      "[-s upload_file_path] [-m file_upload_mode] [-o object_name] [-a address]",
      "         -i --id       AccesskeyID",
      "         -k --key      AccesskeySecret",
      "         -p --endpoint EndPoint",
      "         -b --bucket   BucketName",
      "         -s --src      上传文件的路径",
      "         -m --mode     上传文件的方式(normal|append|multipart)",
      "         -o --object   文件上传的object名字",
      "         -a --addr     指定的网络检测地址，默认为" + host + addrTail,
      std::string("zuqprobe当前的版本是：") + kVersionText,
  };
}

void usage(Console& console) {
  for (const auto& line : usageLines()) console.writeLine(line);
}

void parseFlagArg(zuqProbe& p, OptionParser& parser) {
  parser.addFlag({"--download"}, "文件下载", &p.download);
  parser.addFlag({"--upload"}, "文件上传", &p.upload);
  parser.addFlag({"-v", "--version"}, "获取zuqprobe的版本信息", &p.version);
  parser.addFlag({"-c", "--cname"}, "EndPoint采用cname", &p.cname);
  parser.addText({"-s", "--src"}, "上传文件的路径,可以是相对路径也可以是绝对路径", "",
                 &p.fileUploadPath);
  parser.addText({"-m", "--mode"}, "文件的上传方式(normal|append|multipart)", "",
                 &p.fileOperationMode);
  parser.addText({"-i", "--id"}, "AccesskeyId", "", &p.accessKeyID);
  parser.addText({"-k", "--key"}, "AccesskeySecret", "", &p.accessKeySecret);
  parser.addText({"-p", "--endpoint"}, "EndPoint", "", &p.endPoint);
  parser.addText({"-b", "--bucket"}, "BucketName", "", &p.bucketName);
  parser.addText({"-o", "--object"},
                 "ObjectName, 上传时，表示上传到服务器端的名称。下载时，表示下载服务器端文件的名称",
                 "", &p.objectName);
  parser.addText({"-f", "--from"}, "服务器端下载文件的地址信息", "", &p.url);
  parser.addText({"-t", "--to"}, "文件本地保存的地址", "", &p.downFileSavePath);
  parser.addText({"-a", "--addr"},
                 "如果是内网，提供内网某个域名或IP，如果是公网，提供一个公网的地址或域名",
                 kDefaultCheckAddress, &p.netChechIP);
  parser.setSummary("ZUQ 对象存储的上传下载诊断工具");
}

OptionParser::Outcome parseCommandLine(const std::vector<std::string>& args, zuqProbe& p) {
  OptionParser parser;
  parseFlagArg(p, parser);
  return parser.parse(args);
}

void setRunGlobals(const zuqProbe& p) {
  ACCESSKEYID = p.accessKeyID;
  ACCESSEYSECRET = p.accessKeySecret;
  // The reports quote the endpoint too; a password in it is never shown.
  ENDPOINT = zuq::MaskSecrets(p.endPoint);
  BUCKETNAME = p.bucketName;
  OBJECTNAME = p.objectName;
  CNAME = p.cname;
  // The reports quote the URL; a password in it is never shown.
  URL = zuq::MaskSecrets(p.url);
}

std::string maskedCommandLine(const std::vector<std::string>& args) {
  if (args.empty()) return "";
  // Read the arguments with the real option table so that a value is masked exactly when the
  // parser would take it as the id or the secret.
  zuqProbe scratch;
  OptionParser parser;
  parseFlagArg(scratch, parser);
  std::vector<bool> maskWhole(args.size(), false);
  std::vector<std::size_t> maskAfter(args.size(), OptionParser::Token::kNone);
  // Every argument that may hold a URL (the endpoint, the download URL, the check address, an
  // option or text the parser does not take) is shown with any password in it hidden; values
  // that name files, objects, buckets or the mode are shown as typed.
  std::vector<bool> asTyped(args.size(), false);
  const std::string* namesNoUrl[] = {&scratch.fileUploadPath, &scratch.fileOperationMode,
                                     &scratch.bucketName, &scratch.objectName,
                                     &scratch.downFileSavePath};
  for (const auto& tok : parser.scan(args)) {
    if (tok.kind != OptionParser::Token::Kind::kOption) continue;
    const std::string* field = tok.option->text;
    if (std::find(std::begin(namesNoUrl), std::end(namesNoUrl), field) != std::end(namesNoUrl)) {
      if (tok.valueArg != OptionParser::Token::kNone) asTyped[tok.valueArg] = true;
      if (tok.inlineValueAt != OptionParser::Token::kNone) asTyped[tok.arg] = true;
      continue;
    }
    if (field != &scratch.accessKeyID && field != &scratch.accessKeySecret) continue;
    if (tok.valueArg != OptionParser::Token::kNone) maskWhole[tok.valueArg] = true;
    if (tok.inlineValueAt != OptionParser::Token::kNone) maskAfter[tok.arg] = tok.inlineValueAt;
  }
  // Whatever the parser makes of it, the argument right after one of these four is a value.
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-i" || a == "--id" || a == "-k" || a == "--key") maskWhole[i + 1] = true;
  }

  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (maskWhole[i]) {
      out += kMask;
    } else if (maskAfter[i] != OptionParser::Token::kNone) {
      out.append(args[i], 0, maskAfter[i]);
      out += kMask;
    } else {
      out += asTyped[i] ? args[i] : zuq::MaskSecrets(args[i]);
      out += "  ";
    }
  }
  return out;
}

}  // namespace zuqprobe
