/*
 * Options are closures that each write one named, typed entry into a table. apply runs a list of
 * them on a fresh table, and handleOptions, handleParams and findOption each build their own table
 * that way before reading from it, so using an option list never changes it and a failing option
 * stops a consumer before it produces any output. The public makers all reduce to setHeader,
 * addParam or addArg, which differ only in the kind they record. Checkpoint settings travel as a
 * JSON text value that parseCpConfig reads back.
 */
#include "zuq/option.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "zuq/url.h"

namespace zuq {

namespace {

// The closure holds its own copies of name, value and kind, so it can be applied any number of
// times. An empty value leaves the table as it is: it neither adds an entry nor erases an earlier
// one.
Option record(const std::string& key, const std::string& value, const optionType& type) {
  return [key, value, type](optionTable& table) {
    if (!value.empty()) table[key] = optionValue{value, type};
    return Error();
  };
}

// Applies the options in order to a fresh table; stops at the first error.
Result<optionTable> apply(const std::vector<Option>& options) {
  optionTable table;
  for (const Option& option : options) {
    if (!option) continue;
    // An Error that holds a failure tests true; the partly filled table is dropped and only the
    // error goes back.
    if (Error err = option(table)) return {{}, err};
  }
  return {std::move(table), Error()};
}

}  // namespace

Option setHeader(const std::string& key, const std::string& value) {
  return record(key, value, optionHTTPHeader);
}
Option addParam(const std::string& key, const std::string& value) {
  return record(key, value, optionHTTPParameter);
}
Option addArg(const std::string& key, const std::string& value) {
  return record(key, value, optionFuncArgument);
}

Option ContentType(const std::string& value) { return setHeader("Content-Type", value); }
Option ContentLength(int64_t length) { return setHeader("Content-Length", std::to_string(length)); }
Option Range(int64_t start, int64_t end) {
  return setHeader("Range", "bytes=" + std::to_string(start) + "-" + std::to_string(end));
}
Option CopySource(const std::string& sourceBucket, const std::string& sourceObject) {
  return setHeader("X-Zuq-Copy-Source", "/" + sourceBucket + "/" + sourceObject);
}
// The end is inclusive: start 100 and size 50 give bytes=100-149.
Option CopySourceRange(int64_t startPosition, int64_t partSize) {
  return setHeader("X-Zuq-Copy-Source-Range", "bytes=" + std::to_string(startPosition) + "-" +
                                                  std::to_string(startPosition + partSize - 1));
}
Option MetadataDirective(const MetadataDirectiveType& directive) {
  return setHeader("X-Zuq-Metadata-Directive", directive);
}
Option ObjectACL(const ACLType& acl) { return setHeader("X-Zuq-Object-Acl", acl); }
Option MaxKeys(int value) { return addParam("max-keys", std::to_string(value)); }
Option Prefix(const std::string& value) { return addParam("prefix", value); }
Option EncodingType(const std::string& value) { return addParam("encoding-type", value); }
Option Checkpoint(bool isEnable, const std::string& filePath) {
  // The setting is stored as JSON text under checkpointConfig. That text is never empty, so even a
  // disabled checkpoint with no path is recorded.
  return addArg(checkpointConfig, cpConfigJSON(cpConfig{isEnable, filePath}));
}
Option Routines(int n) { return addArg(routineNum, std::to_string(n)); }

std::string cpConfigJSON(const cpConfig& cp) {
  // ordered_json keeps insertion order, so IsEnable is always written before FilePath.
  nlohmann::ordered_json j;
  j["IsEnable"] = cp.IsEnable;
  j["FilePath"] = cp.FilePath;
  // Invalid UTF-8 in a path is replaced rather than thrown on.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<cpConfig> parseCpConfig(const std::string& json) {
  // Parsing without exceptions yields a discarded value on bad text. A member that is missing or
  // of the wrong type keeps its default, false or an empty path.
  nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    return {{}, Error::Text("zuq: checkpoint option is not a JSON object")};
  }
  cpConfig cp;
  auto enable = j.find("IsEnable");
  if (enable != j.end() && enable->is_boolean()) cp.IsEnable = enable->get<bool>();
  auto path = j.find("FilePath");
  if (path != j.end() && path->is_string()) cp.FilePath = path->get<std::string>();
  return {cp, Error()};
}

Error handleOptions(std::map<std::string, std::string>& headers,
                    const std::vector<Option>& options) {
  // The whole table is built before headers is touched, so a failing option leaves the caller's
  // map unchanged.
  Result<optionTable> table = apply(options);
  if (!table.ok()) return table.err;
  for (const auto& [name, value] : table.value) {
    // Parameter and argument entries are skipped here. Header names already in the map are
    // overwritten, and names that no option records are kept.
    if (value.Type == optionHTTPHeader) headers[name] = value.Value;
  }
  return Error();
}

Result<std::string> handleParams(const std::vector<Option>& options) {
  Result<optionTable> table = apply(options);
  if (!table.ok()) return {"", table.err};
  std::vector<std::string> names;
  for (const auto& [name, value] : table.value) {
    if (value.Type == optionHTTPParameter) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string query;
  for (const std::string& name : names) {
    if (!query.empty()) query += '&';
    // For example, prefix "a b/c" gives prefix=a+b%2Fc. Each name came from the table, so indexing
    // finds it and inserts nothing.
    query += QueryEscape(name) + "=" + QueryEscape(table.value[name].Value);
  }
  return {query, Error()};
}

Result<std::string> findOption(const std::vector<Option>& options, const std::string& param,
                               const std::string& defaultVal) {
  Result<optionTable> table = apply(options);
  if (!table.ok()) return {"", table.err};
  auto it = table.value.find(param);
  // The lookup is exact and case-sensitive, and it ignores the kind, so headers, parameters and
  // arguments are all found.
  return {it == table.value.end() ? defaultVal : it->second.Value, Error()};
}

}  // namespace zuq
