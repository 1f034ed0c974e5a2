// Request options: small functions that record a named value of one kind (request header,
// query parameter, or an argument a library operation reads itself) in an option table, and the
// three consumers that turn a list of options into headers, a query text, or one looked-up value.
//
// An Option keeps only the name and value it was built with, so one list may be applied any
// number of times, from several threads at once. A null entry in a list is skipped; a later
// option with the same name replaces an earlier one.
#ifndef ZUQ_OPTION_H_
#define ZUQ_OPTION_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zuq/error.h"

namespace zuq {

using optionType = std::string;
inline const optionType optionHTTPHeader = "HTTPHeader";
inline const optionType optionHTTPParameter = "HTTPParameter";
inline const optionType optionFuncArgument = "FuncArgument";

struct optionValue {
  std::string Value;
  optionType Type;
};

using optionTable = std::map<std::string, optionValue>;

// Records into the table; returns an error to stop the consumer.
using Option = std::function<Error(optionTable&)>;

// Option names that library operations read through findOption.
inline const std::string checkpointConfig = "x-cp-config";
inline const std::string routineNum = "x-routine-num";

// Values of the metadata directive of a copy.
using MetadataDirectiveType = std::string;
inline const MetadataDirectiveType MetaCopy = "COPY";
inline const MetadataDirectiveType MetaReplace = "REPLACE";

// Access control settings of an object.
using ACLType = std::string;
inline const ACLType ACLPrivate = "private";
inline const ACLType ACLPublicRead = "public-read";
inline const ACLType ACLPublicReadWrite = "public-read-write";
inline const ACLType ACLDefault = "default";

// The three makers; an empty value records nothing.
Option setHeader(const std::string& key, const std::string& value);
Option addParam(const std::string& key, const std::string& value);
Option addArg(const std::string& key, const std::string& value);

// Headers.
Option ContentType(const std::string& value);  // "Content-Type"
Option ContentLength(int64_t length);          // "Content-Length"
Option Range(int64_t start, int64_t end);      // "Range: bytes=start-end"
Option CopySource(const std::string& sourceBucket, const std::string& sourceObject);
Option CopySourceRange(int64_t startPosition, int64_t partSize);  // inclusive range
Option MetadataDirective(const MetadataDirectiveType& directive);
Option ObjectACL(const ACLType& acl);
// Query parameters.
Option MaxKeys(int value);                      // "max-keys"
Option Prefix(const std::string& value);        // "prefix"
Option EncodingType(const std::string& value);  // "encoding-type"
// Arguments of the resumable upload.
Option Checkpoint(bool isEnable, const std::string& filePath);  // "x-cp-config", JSON
Option Routines(int n);                                         // "x-routine-num"

// The record carried by Checkpoint.
struct cpConfig {
  bool IsEnable = false;
  std::string FilePath;
};
// {"IsEnable":true,"FilePath":"..."}, members in that order.
std::string cpConfigJSON(const cpConfig& cp);
// Reads the text written by cpConfigJSON.
Result<cpConfig> parseCpConfig(const std::string& json);

// Stores the header options in `headers`, replacing values under the same name. On an option's
// error returns it and leaves `headers` untouched.
Error handleOptions(std::map<std::string, std::string>& headers,
                    const std::vector<Option>& options);

// The parameter options as a query text without "?": names sorted byte-wise, names and values
// query-escaped, "name=value" joined by "&". On an option's error returns "" and the error.
Result<std::string> handleParams(const std::vector<Option>& options);

// The value recorded under `param`, whatever its kind, or `defaultVal` when none records it.
// On an option's error returns "" and the error.
Result<std::string> findOption(const std::vector<Option>& options, const std::string& param,
                               const std::string& defaultVal);

}  // namespace zuq

#endif  // ZUQ_OPTION_H_
