// HTTP header fields: names in canonical capitalisation ("content-md5" -> "Content-Md5"),
// looked up without regard to case, each name holding one or more values in the order received
// or added.
#ifndef ZUQ_HEADER_H_
#define ZUQ_HEADER_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zuq {

class Header {
 public:
  // The canonical form of a field name: the first letter and every letter after "-" upper case,
  // the rest lower case. A name holding a byte that is not a token character stays unchanged.
  static std::string CanonicalKey(std::string_view name);

  // Replaces every value of the name by one value.
  void Set(std::string_view name, std::string value);
  // Appends a value to the name's values.
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);
  // The first value, or "" when the name is absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Every value of the name, in order; empty when absent.
  const std::vector<std::string>& Values(std::string_view name) const;

  // All fields, by canonical name.
  const std::map<std::string, std::vector<std::string>>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::map<std::string, std::vector<std::string>> fields_;
};

}  // namespace zuq

#endif  // ZUQ_HEADER_H_
