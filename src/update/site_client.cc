#include "update/site_client.h"

namespace update {

support::HttpClient& sharedClient::get() {
  if (given_) return *given_;
  std::lock_guard<std::mutex> lock(mu_);
  if (!own_) own_ = support::HttpClient::New(support::HttpClient::Options());
  return *own_;
}

}  // namespace update
