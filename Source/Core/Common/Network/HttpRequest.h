#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"

namespace Common
{
// A blocking HTTP client over one libcurl easy handle, reused for several requests.
class HttpRequest final
{
public:
  // Only status 200 counts as success unless `accept_any_status` is set.
  // Download total, downloaded now, upload total, uploaded now; false aborts the transfer.
  using ProgressCallback = std::function<bool(s64, s64, s64, s64)>;
  using Response = std::optional<std::vector<u8>>;
  using Headers = std::map<std::string, std::optional<std::string>>;

  struct Multiform
  {
    std::string name;
    std::string data;
  };

  explicit HttpRequest(std::chrono::milliseconds timeout_ms = std::chrono::milliseconds{3000},
                       ProgressCallback callback = nullptr);
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  bool IsValid() const;
  void UseIPv4();
  void FollowRedirects(long max = 1);
  s32 GetLastResponseCode() const;
  std::string EscapeComponent(const std::string& string);
  std::string GetHeaderValue(std::string_view name) const;

  Response Get(const std::string& url, const Headers& headers = {}, bool accept_any_status = false);
  Response Post(const std::string& url, const u8* payload, size_t size, const Headers& headers = {},
                bool accept_any_status = false);
  Response PostMultiform(const std::string& url, const std::vector<Multiform>& multiform,
                         const Headers& headers = {}, bool accept_any_status = false);

  class Impl;

private:
  std::unique_ptr<Impl> m_impl;
};
} // namespace Common
