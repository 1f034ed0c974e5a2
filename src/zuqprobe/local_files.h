// What the tool does to local files besides the seam's operations (zuqprobeinterface::
// IFileSystem) and its path checks (zuqprobeinterface/filecheck.h): open a file for reading, the
// size of a path, remove a path, the working directory, and the new file of a download with the
// move that puts it in place. The tool's own code reaches files through those two and through here
// only (the library's operations, such as a resumable upload's checkpoint, open theirs
// themselves), so this list is every other file operation a run makes. Errors read as the file
// layer words them ("open PATH: ..."). Main thread only.
#ifndef ZUQPROBE_LOCAL_FILES_H_
#define ZUQPROBE_LOCAL_FILES_H_

#include <cstdint>
#include <memory>
#include <string>

#include "zuq/error.h"
#include "zuq/io.h"

namespace zuqprobe::local_files {

// Opens the existing file at `path` for reading.
zuq::Result<std::unique_ptr<zuq::File>> openForReading(const std::string& path);

// The size in bytes of what `path` names, from its status; -1 when the status cannot be read.
int64_t sizeOf(const std::string& path);

// Removes the file at `path`; fails also when there is nothing to remove.
zuq::Error remove(const std::string& path);

// The current working directory; on failure the value is empty.
zuq::Result<std::string> workingDirectory();

// Creates a new file with a name of its own in the directory of `target`, open for writing, with
// `perm` (less the umask); nothing else has that name. A failure names `target`.
zuq::Result<std::unique_ptr<zuq::File>> createBeside(const std::string& target, int perm);

// Moves the file `from` over `to` in one step, replacing a file or a link there (never followed).
zuq::Error moveOver(const std::string& from, const std::string& to);

}  // namespace zuqprobe::local_files

#endif  // ZUQPROBE_LOCAL_FILES_H_
