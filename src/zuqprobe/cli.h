// The command line: the parsed record `zuqProbe`, the option declarations, and the usage text.
#ifndef ZUQPROBE_CLI_H_
#define ZUQPROBE_CLI_H_

#include <string>

namespace zuqprobe {

// The address whose host the network check pings first, unless --addr names another.
inline constexpr const char kDefaultCheckAddress[] = "https://www.example.com";

// One field per option.
struct zuqProbe {
  std::string fileUploadPath;    // -s, --src
  std::string fileOperationMode; // -m, --mode
  std::string accessKeyID;       // -i, --id
  std::string accessKeySecret;   // -k, --key
  std::string endPoint;          // -p, --endpoint
  std::string bucketName;        // -b, --bucket
  std::string objectName;        // -o, --object
  std::string url;               // -f, --from
  std::string downFileSavePath;  // -t, --to
  std::string netChechIP = kDefaultCheckAddress;  // -a, --addr
  bool download = false;         // --download
  bool upload = false;           // --upload
  bool cname = false;            // -c, --cname
  bool version = false;          // -v, --version
};

// Prints the 22-line usage text to standard output.
void usage();

}  // namespace zuqprobe

#endif  // ZUQPROBE_CLI_H_
