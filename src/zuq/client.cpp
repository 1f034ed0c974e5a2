/*
 * New fills a shared default Config with the endpoint and keys, builds the URL maker and
 * connection from it, then runs each non-empty option in order. Options change that shared Config,
 * so one that alters how URLs are made must also re-initialize the URL maker.
 */
#include "zuq/client.h"

#include "zuq/bucket.h"
#include "zuq/conn.h"

namespace zuq {

Result<Client> New(const std::string& endpoint, const std::string& accessKeyID,
                   const std::string& accessKeySecret, const std::vector<ClientOption>& options) {
  auto config = std::make_shared<Config>(getDefaultZuqConfig());
  config->Endpoint = endpoint;
  config->AccessKeyID = accessKeyID;
  config->AccessKeySecret = accessKeySecret;
  auto url = std::make_shared<urlMaker>();
  url->Init(config->Endpoint, config->IsCname);
  Client client{config, std::make_shared<internal::Conn>(config, url)};
  for (const ClientOption& option : options) {
    if (option) option(client);
  }
  return {std::move(client), Error()};
}

ClientOption UseCname(bool isUseCname) {
  return [isUseCname](Client& client) {
    client.Config->IsCname = isUseCname;
    // The URL maker was already set up in New while IsCname was still false. Without this call it
    // would keep making URLs of the earlier kind.
    client.Conn->url->Init(client.Config->Endpoint, isUseCname);
  };
}

ClientOption ObserveTransfers(std::shared_ptr<TransferObserver> observer) {
  return [observer](Client& client) { client.Config->Observer = observer; };
}

Result<zuq::Bucket> Client::Bucket(const std::string& bucketName) const {
  return {zuq::Bucket{*this, bucketName}, Error()};
}

}  // namespace zuq
