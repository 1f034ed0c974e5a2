/*
 * Defines the run globals, each starting empty or false; resetGlobals returns all eleven to that
 * state.
 */
#include "zuqprobe/globals.h"

namespace zuqprobe {

std::string ACCESSKEYID;
std::string ACCESSEYSECRET;
std::string ENDPOINT;
std::string BUCKETNAME;
std::string OBJECTNAME;
bool CNAME = false;
std::string URL;
std::string FILETIME;
std::string FILESIZE;
std::string LOCALFILE;
bool ISTEMPCREATE = false;

void resetGlobals() {
  ACCESSKEYID.clear();
  ACCESSEYSECRET.clear();
  ENDPOINT.clear();
  BUCKETNAME.clear();
  OBJECTNAME.clear();
  CNAME = false;
  URL.clear();
  FILETIME.clear();
  FILESIZE.clear();
  LOCALFILE.clear();
  ISTEMPCREATE = false;
}

}  // namespace zuqprobe
