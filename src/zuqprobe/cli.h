// The command line: the parsed record `zuqProbe`, the option declarations, and the usage text.
#ifndef ZUQPROBE_CLI_H_
#define ZUQPROBE_CLI_H_

#include <string>
#include <vector>

#include "zuqprobe/console.h"
#include "zuqprobe/option_parser.h"
#include "zuqprobe/version.h"

namespace zuqprobe {

// The address whose host the network check pings first, unless --addr names another.
inline constexpr const char kDefaultCheckAddress[] = "https://www.example.com";

// One field per option.
struct zuqProbe {
  std::string fileUploadPath;                     // -s, --src
  std::string fileOperationMode;                  // -m, --mode
  std::string accessKeyID;                        // -i, --id
  std::string accessKeySecret;                    // -k, --key
  std::string endPoint;                           // -p, --endpoint
  std::string bucketName;                         // -b, --bucket
  std::string objectName;                         // -o, --object
  std::string url;                                // -f, --from
  std::string downFileSavePath;                   // -t, --to
  std::string netChechIP = kDefaultCheckAddress;  // -a, --addr
  bool download = false;                          // --download
  bool upload = false;                            // --upload
  bool cname = false;                             // -c, --cname
  bool version = false;                           // -v, --version
};

// The version text that -v prints and the usage text quotes; the number is the project's version.
inline constexpr const char kVersionText[] = "zuqprobe " ZUQPROBE_VERSION;

// Prints the 22-line usage text to `console`.
void usage(Console& console = programConsole());

// The usage text, one entry per line, without line ends.
std::vector<std::string> usageLines();

// Declares the fourteen options on `parser`, in order, each bound to its field of `p`.
void parseFlagArg(zuqProbe& p, OptionParser& parser);

// Declares the options and reads `args` (program path first) into `p`. The outcome says whether
// to go on, or to print its text and exit with its status.
OptionParser::Outcome parseCommandLine(const std::vector<std::string>& args, zuqProbe& p);

// Copies ACCESSKEYID, ACCESSEYSECRET, ENDPOINT, BUCKETNAME, OBJECTNAME, CNAME and URL from `p`.
void setRunGlobals(const zuqProbe& p);

// The command line for the log: every argument followed by two spaces, except that the access key
// id and secret values are replaced by "  ********  ". A value is found the way the parser reads
// it (after -i/--id/-k/--key or a unique prefix such as --ke, taken by i or k in a short group, or
// after "=", which keeps the text up to and including "="), and any argument right after one equal
// to -i, --id, -k or --key is masked too. Every other argument but the values of -s, -m, -b, -o
// and -t is shown with its secrets masked (zuq::MaskSecrets: a URL's password, a signature).
std::string maskedCommandLine(const std::vector<std::string>& args);

}  // namespace zuqprobe

#endif  // ZUQPROBE_CLI_H_
