/*
 * Checks four things. New copies the endpoint and keys into a Config that the connection shares.
 * UseCname switches the URL maker to the custom-domain kind, and options apply in order. A bucket
 * shares the client's Config without any check on its name. The default Config holds the expected
 * limits and the library's User-Agent.
 */
#include "zuq/client.h"

#include <gtest/gtest.h>

#include "zuq/bucket.h"
#include "zuq/conn.h"

namespace zuq {
namespace {

TEST(Client, NewAndUseCname) {
  Result<Client> plain = New("cdn.example.com", "id", "secret");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value.Config->Endpoint, "cdn.example.com");
  EXPECT_EQ(plain.value.Config->AccessKeyID, "id");
  EXPECT_FALSE(plain.value.Config->IsCname);
  EXPECT_EQ(plain.value.Conn->url->Type, urlKindBucketHost);
  EXPECT_EQ(plain.value.Conn->config, plain.value.Config);

  Result<Client> cname = New("cdn.example.com", "id", "secret", {UseCname(true)});
  EXPECT_TRUE(cname.value.Config->IsCname);
  EXPECT_EQ(cname.value.Conn->url->Type, urlKindCname);
  // With a custom domain the bucket stays out of the host and path, yet the signed resource still
  // names it: "b" and "k" give host cdn.example.com, path /k and resource /b/k.
  RequestURL u = cname.value.Conn->url->getURL("b", "k", "");
  EXPECT_EQ(u.Host, "cdn.example.com");
  EXPECT_EQ(u.Path, "/k");
  EXPECT_EQ(cname.value.Conn->url->getResource("b", "k", ""), "/b/k");

  // Options apply in order: the last one decides.
  Result<Client> off = New("cdn.example.com", "id", "secret", {UseCname(true), UseCname(false)});
  EXPECT_EQ(off.value.Conn->url->Type, urlKindBucketHost);

  // A bucket shares the client's configuration; its name is not checked.
  Result<Bucket> bucket = plain.value.Bucket("");
  ASSERT_TRUE(bucket.ok());
  EXPECT_EQ(bucket.value.BucketName, "");
  EXPECT_EQ(bucket.value.Client.Config, plain.value.Config);
}

TEST(Config, Defaults) {
  Config c = getDefaultZuqConfig();
  // RetryTimes and Timeout are only kept; the limits in force are HTTPTimeout's, checked below.
  EXPECT_EQ(c.RetryTimes, 5u);
  EXPECT_EQ(c.Timeout, 60u);
  EXPECT_FALSE(c.IsDebug);
  EXPECT_FALSE(c.IsCname);
  EXPECT_TRUE(c.Endpoint.empty() && c.AccessKeyID.empty() && c.AccessKeySecret.empty());
  EXPECT_EQ(c.HTTPTimeout.ConnectTimeout, std::chrono::seconds(30));
  EXPECT_EQ(c.HTTPTimeout.ReadWriteTimeout, std::chrono::seconds(60));
  EXPECT_EQ(c.HTTPTimeout.HeaderTimeout, std::chrono::seconds(60));
  EXPECT_EQ(c.HTTPTimeout.LongTimeout, std::chrono::seconds(300));
  EXPECT_EQ(c.UserAgent, userAgent());
}

}  // namespace
}  // namespace zuq
