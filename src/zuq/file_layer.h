// The system's open files behind zuq::File, for the library and the tool: what a File is made
// of and how a failure of the file layer reads as an Error. Not installed with the library.
#ifndef ZUQ_FILE_LAYER_H_
#define ZUQ_FILE_LAYER_H_

#include <memory>

#include "platform/fs.h"
#include "zuq/error.h"
#include "zuq/io.h"

namespace zuq::internal {

// The error for a failed file operation: the file layer's text, or no error.
Error fileError(const platform::FsStatus& status);

// A File that takes over `file`, open as the file layer opened it.
std::unique_ptr<File> adoptFile(platform::File file);

}  // namespace zuq::internal

#endif  // ZUQ_FILE_LAYER_H_
