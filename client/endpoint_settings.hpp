// The settings that say where a web client sends its requests: the service
// URL, the proxy, and the files each request text and each answer are
// written to. Clients hold them by deriving from EndpointSettings and give
// it their default URL and the rule their `url` setter follows.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "client/accessor.hpp"

namespace libkavit::client {

class EndpointSettings {
 public:
  // Stores a URL given to the `url` setter in `stored`, or throws to refuse
  // it and leaves the stored one unchanged.
  using UrlRule = void (*)(std::string& stored, const std::string& v);

  // The rule of most clients: any text but the empty one, stored as given
  // (std::invalid_argument "url is empty").
  static void StoreNonEmptyUrl(std::string& stored, const std::string& v) {
    if (v.empty()) throw std::invalid_argument("url is empty");
    stored = v;
  }

 protected:
  std::string url_;
  // Unset or empty: a direct connection, and no file written.
  std::optional<std::string> proxy_;
  std::optional<std::string> write_request_data_;
  std::optional<std::string> write_response_data_;

 private:
  UrlRule url_rule_;

 public:
  Accessor<std::string> url{[this]() -> const std::string& { return url_; },
                            [this](const std::string& v) { url_rule_(url_, v); }};
  OptionalAccessor<std::string> proxy = BindOptionalAccessor(proxy_);
  OptionalAccessor<std::string> write_request_data = BindOptionalAccessor(write_request_data_);
  OptionalAccessor<std::string> write_response_data = BindOptionalAccessor(write_response_data_);

 protected:
  EndpointSettings(std::string default_url, UrlRule rule) : url_(std::move(default_url)), url_rule_(rule) {}
  // The accessors are bound to the object that holds them: a copy builds
  // its own and takes the values only.
  EndpointSettings(const EndpointSettings& o)
      : url_(o.url_),
        proxy_(o.proxy_),
        write_request_data_(o.write_request_data_),
        write_response_data_(o.write_response_data_),
        url_rule_(o.url_rule_) {}
  EndpointSettings& operator=(const EndpointSettings& o) {
    url_ = o.url_;
    proxy_ = o.proxy_;
    write_request_data_ = o.write_request_data_;
    write_response_data_ = o.write_response_data_;
    return *this;
  }
  ~EndpointSettings() = default;
};

}  // namespace libkavit::client
