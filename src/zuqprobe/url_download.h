// The download probe by URL: checks the URL and the network path to its host, fetches it with a
// plain HTTP GET (no storage client, no credentials), writes the answer's status and headers into
// the log and streams the body into a local file. FILETIME is the time until the answer's head
// arrived; on success FILESIZE and LOCALFILE are set too. Main thread only.
#ifndef ZUQPROBE_URL_DOWNLOAD_H_
#define ZUQPROBE_URL_DOWNLOAD_H_

#include <optional>
#include <string>

#include "zuq/error.h"
#include "zuq/io.h"
#include "zuqprobe/probe_error.h"
#include "zuqprobe/run.h"
#include "zuqprobeinterface/filesystem.h"

namespace zuqprobe {

// Prefix of the local file name when the URL gives none; the 14-digit local time follows.
inline constexpr char kUrlDownloadPrefix[] = "urlDownload";

// The probe: URL check and save path, network checks of the URL's host, then urlDownLoad.
ProbeResult urlNotNilZuqDownload(zuqprobeinterface::IFileSystem& ifilesystem,
                                 const std::string& url, const std::string& downFileSavePath,
                                 const std::string& netChechIP, const Run& run);

struct LocalPathResult {
  std::string localPath;  // empty on failure
  ProbeResult err;
};

// The local file for a URL whose host is `pingPath` and whose path ends in `urlGetFileName`;
// fails when the URL could not be split (`iserr` false) or gave no host. The URL's name is
// used only when it is a plain file name (isPlainFileName); otherwise the default name.
LocalPathResult zuqDownloadUrlNotNil(const std::string& pingPath, const std::string& urlGetFileName,
                                     const std::string& downFileSavePath, bool iserr);

// The timed GET of `url`, an http or https URL (fetchableURL); the body is saved to `localPath`
// when the status allows it (urlStatusAdvice), through a DownloadFile that takes that name only
// once the whole body is in it.
ProbeResult urlDownLoad(zuqprobeinterface::IFileSystem& ifilesystem, const std::string& url,
                        const std::string& localPath, const Run& run);

// None when `url` is an http or https URL (the scheme in any case), else the error that the GET
// reports for it: `Get "url": unsupported protocol scheme "host"`.
zuq::Error fetchableURL(const std::string& url);

// What an answer's status means for the download: nullopt when the body is saved (2xx and 3xx),
// else the advice naming `url`: for 403, for 404, and the general one for every other status.
std::optional<std::string> urlStatusAdvice(int statusCode, const std::string& url);

// Whether a name taken from a URL can name a file in the save directory as it is: not empty,
// no path separator of this system, no NUL byte, and not "." or "..".
bool isPlainFileName(const std::string& name);

}  // namespace zuqprobe

#endif  // ZUQPROBE_URL_DOWNLOAD_H_
