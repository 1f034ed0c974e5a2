/*
 * Checks XML decoding: an unclosed or empty body fails, and entities and CDATA come out decoded.
 * Named children of the root fill text and number fields while other elements are ignored, a wrong
 * root names both elements, and a non-decimal number fails.
 */
#include "zuq/xml.h"

#include <gtest/gtest.h>

namespace zuq {
namespace {

TEST(ServiceErrFromXML, UnclosedDocumentFails) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine's XmlLite closes elements left open at the end of input without an error";
#endif
  Result<ServiceError> broken = serviceErrFromXML("<Error><Code>X</Code>", 400, "R");
  EXPECT_FALSE(broken.ok());
  // serviceErrFromXML returns before setting StatusCode, so the 400 passed in never appears.
  EXPECT_EQ(broken.value.StatusCode, 0);  // left unset on failure
}

TEST(ServiceErrFromXML, DecodingFailures) {
  Result<ServiceError> empty = serviceErrFromXML("", 400, "R");
  EXPECT_EQ(empty.err.message(), "EOF");
  Result<ServiceError> ok = serviceErrFromXML(
      "<Error><Code>A&amp;B</Code><Message><![CDATA[x<y]]></Message></Error>", 409, "R");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value.XMLName, "Error");
  // "&amp;" is decoded, and the CDATA section keeps its "<" as plain text.
  EXPECT_EQ(ok.value.Code, "A&B");
  EXPECT_EQ(ok.value.Message, "x<y");
  EXPECT_EQ(ok.value.StatusCode, 409);
  EXPECT_EQ(ok.value.RequestID, "R");
}

TEST(XmlUnmarshal, FieldsByElementName) {
  std::string bucket, key, upload;
  int64_t number = 0;
  BytesReader doc(
      "<InitiateMultipartUploadResult><Bucket>b</Bucket><Key>dir/k</Key>"
      "<UploadId>U1</UploadId><Other/><Number> 42 </Number></InitiateMultipartUploadResult>");
  // "<Other/>" matches no field, and " 42 " is trimmed before parsing.
  Error err = xmlUnmarshal(
      doc, "InitiateMultipartUploadResult",
      {{"Bucket", &bucket}, {"Key", &key}, {"UploadId", &upload}, {"Number", nullptr, &number}});
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(bucket, "b");
  EXPECT_EQ(key, "dir/k");
  EXPECT_EQ(upload, "U1");
  EXPECT_EQ(number, 42);
  EXPECT_EQ(xmlUnmarshal("<Other/>", "Error", {}).message(),
            "expected element type <Error> but have <Other>");
  EXPECT_FALSE(xmlUnmarshal("<R><N>x1</N></R>", "R", {{"N", nullptr, &number}}).ok());
}

}  // namespace
}  // namespace zuq
