/*
 * Checks the option makers and the three consumers without any service. applyAll runs a list the
 * way the consumers do but expects every option to succeed, and the tests look at the resulting
 * table, header map, query text or looked-up value. The rules covered are the name, kind and value
 * each maker records, that empty values record nothing, that the last option with a name wins,
 * that the query is sorted and escaped, and that a failing option stops every consumer.
 */
#include "zuq/option.h"

#include <gtest/gtest.h>

namespace zuq {
namespace {

optionTable applyAll(const std::vector<Option>& options) {
  optionTable table;
  for (const Option& o : options) {
    if (o) {
      EXPECT_TRUE(o(table).ok());
    }
  }
  return table;
}

TEST(Options, ConstructorsRecordNameKindAndValue) {
  struct Case {
    Option option;
    const char* name;
    // A reference to one of the three kind constants, compared by value below.
    const optionType& type;
    const char* value;
  } cases[] = {
      {ContentType("text/plain"), "Content-Type", optionHTTPHeader, "text/plain"},
      {ContentLength(-5), "Content-Length", optionHTTPHeader, "-5"},
      {Range(0, 99), "Range", optionHTTPHeader, "bytes=0-99"},
      {CopySource("b", "dir/k"), "X-Zuq-Copy-Source", optionHTTPHeader, "/b/dir/k"},
      {CopySourceRange(100, 50), "X-Zuq-Copy-Source-Range", optionHTTPHeader, "bytes=100-149"},
      {MetadataDirective(MetaReplace), "X-Zuq-Metadata-Directive", optionHTTPHeader, "REPLACE"},
      {ObjectACL(ACLPublicRead), "X-Zuq-Object-Acl", optionHTTPHeader, "public-read"},
      {MaxKeys(10), "max-keys", optionHTTPParameter, "10"},
      {Prefix("a b"), "prefix", optionHTTPParameter, "a b"},
      {EncodingType("url"), "encoding-type", optionHTTPParameter, "url"},
      {Checkpoint(true, ""), "x-cp-config", optionFuncArgument,
       "{\"IsEnable\":true,\"FilePath\":\"\"}"},
      {Checkpoint(false, "d/f.cp"), "x-cp-config", optionFuncArgument,
       "{\"IsEnable\":false,\"FilePath\":\"d/f.cp\"}"},
      {Routines(100), "x-routine-num", optionFuncArgument, "100"},
      {Routines(0), "x-routine-num", optionFuncArgument, "0"},
  };
  for (const Case& c : cases) {
    optionTable t = applyAll({c.option});
    ASSERT_EQ(t.size(), 1u) << c.name;
    EXPECT_EQ(t.begin()->first, c.name);
    EXPECT_EQ(t.begin()->second.Type, c.type) << c.name;
    EXPECT_EQ(t.begin()->second.Value, c.value) << c.name;
  }
  // Applying an option twice has the same effect as once.
  Option twice = Prefix("p");
  // The second application writes the same name again, leaving one entry.
  EXPECT_EQ(applyAll({twice, twice}).size(), 1u);
}

TEST(Options, EmptyValuesRecordNothing) {
  EXPECT_TRUE(
      applyAll({ContentType(""), Prefix(""), setHeader("X-A", ""), addArg("a", "")}).empty());
  Result<std::string> found = findOption({ContentType("")}, "Content-Type", "dflt");
  EXPECT_EQ(found.value, "dflt");
  // An empty value does not remove an earlier entry either.
  std::map<std::string, std::string> headers;
  // The empty ContentType after a real one leaves the earlier value in place.
  ASSERT_TRUE(handleOptions(headers, {ContentType("a/b"), ContentType("")}).ok());
  EXPECT_EQ(headers["Content-Type"], "a/b");
}

TEST(Options, HandleOptionsCopiesHeadersOnlyLastWins) {
  std::map<std::string, std::string> headers = {{"Content-Type", "x/old"}, {"Keep", "1"}};
  // The null entry is skipped and the parameter and argument options are ignored. The later
  // ContentType replaces the earlier one, and Keep, named by no option, stays.
  Error err = handleOptions(headers, {ContentType("text/plain"), nullptr, Prefix("p"), Routines(3),
                                      ContentType("image/png")});
  ASSERT_TRUE(err.ok());
  EXPECT_EQ(headers,
            (std::map<std::string, std::string>{{"Content-Type", "image/png"}, {"Keep", "1"}}));
}

TEST(Options, HandleParamsSortsAndEscapes) {
  struct Case {
    std::vector<Option> options;
    const char* want;
  } cases[] = {
      {{Prefix("a b/c"), MaxKeys(10)}, "max-keys=10&prefix=a+b%2Fc"},
      {{EncodingType("url"), Prefix("\xC3\xBC"), MaxKeys(1)},
       "encoding-type=url&max-keys=1&prefix=%C3%BC"},
      {{addParam("k y", "v&w")}, "k+y=v%26w"},
      {{ContentType("text/plain"), Routines(2)}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    Result<std::string> q = handleParams(c.options);
    ASSERT_TRUE(q.ok());
    EXPECT_EQ(q.value, c.want);
  }
}

TEST(Options, FindOptionAnyKindOrDefault) {
  std::vector<Option> options = {ContentType("text/plain"), Prefix("p"), Routines(7),
                                 Checkpoint(true, "f.cp")};
  EXPECT_EQ(findOption(options, "Content-Type", "").value, "text/plain");
  EXPECT_EQ(findOption(options, "prefix", "").value, "p");
  EXPECT_EQ(findOption(options, routineNum, "").value, "7");
  // Names are matched exactly, so a differently cased header name finds nothing and gets the
  // default.
  EXPECT_EQ(findOption(options, "content-type", "none").value, "none");  // exact names
  // The checkpoint text read back through parseCpConfig yields the enable flag and path it was
  // built with.
  Result<cpConfig> cp = parseCpConfig(findOption(options, checkpointConfig, "").value);
  ASSERT_TRUE(cp.ok());
  EXPECT_TRUE(cp.value.IsEnable);
  EXPECT_EQ(cp.value.FilePath, "f.cp");
}

TEST(Options, FirstErrorStopsEveryConsumer) {
  bool laterApplied = false;
  Option failing = [](optionTable&) { return Error::Text("bad option"); };
  Option later = [&](optionTable& t) {
    laterApplied = true;
    t["X"] = {"1", optionHTTPHeader};
    return Error();
  };
  std::map<std::string, std::string> headers = {{"A", "1"}};
  // ContentType is applied to the table before the failure, yet headers stays as it was and the
  // option after the failure never runs.
  Error err = handleOptions(headers, {ContentType("t/t"), failing, later});
  EXPECT_EQ(err.message(), "bad option");
  EXPECT_EQ(headers, (std::map<std::string, std::string>{{"A", "1"}}));
  EXPECT_FALSE(laterApplied);
  Result<std::string> q = handleParams({Prefix("p"), failing});
  // handleParams and findOption likewise return an empty value with the error, even though a
  // prefix was recorded first.
  EXPECT_EQ(q.value, "");
  EXPECT_EQ(q.err.message(), "bad option");
  Result<std::string> f = findOption({Prefix("p"), failing}, "prefix", "d");
  EXPECT_EQ(f.value, "");
  EXPECT_EQ(f.err.message(), "bad option");
}

}  // namespace
}  // namespace zuq
