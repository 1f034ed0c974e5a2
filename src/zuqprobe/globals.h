// The run globals: values of the command line and of the probes that the report quotes.
// They are set on the main thread only.
#ifndef ZUQPROBE_GLOBALS_H_
#define ZUQPROBE_GLOBALS_H_

#include <string>

namespace zuqprobe {

extern std::string ACCESSKEYID;
extern std::string ACCESSEYSECRET;
extern std::string ENDPOINT;
extern std::string BUCKETNAME;
extern std::string OBJECTNAME;
extern bool CNAME;
extern std::string URL;
extern std::string FILETIME;
extern std::string FILESIZE;
extern std::string LOCALFILE;
extern bool ISTEMPCREATE;

// Sets every run global to empty/false.
void resetGlobals();

}  // namespace zuqprobe

#endif  // ZUQPROBE_GLOBALS_H_
