#include "Common/Network/HttpRequest.h"

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "Common/Host/DynamicLibrary.h"
#include "Common/Logging/Log.h"
#include "Common/Text/StringUtil.h"

namespace Common
{
namespace
{
// libcurl and the dozens of libraries it needs are opened with the first request object, not at
// process start: most runs make no request, and loading them costs every start about 10 ms.
struct CurlFunctions
{
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_escape) easy_escape;
  decltype(&curl_free) free;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_mime_init) mime_init;
  decltype(&curl_mime_addpart) mime_addpart;
  decltype(&curl_mime_name) mime_name;
  decltype(&curl_mime_data) mime_data;
  decltype(&curl_mime_free) mime_free;
};

// Null when no libcurl could be opened: then no request object gets a handle.
const CurlFunctions* Curl()
{
  static CurlFunctions functions{};
  // Kept open until the process ends: request objects may outlive every static destructor.
  static DynamicLibrary& library = *new DynamicLibrary();
  static const bool loaded = []
  {
    using L = DynamicLibrary;
    const std::array<L::EntryPoint, 15> entry_points = {{
        L::Entry("curl_global_init", functions.global_init),
        L::Entry("curl_easy_init", functions.easy_init),
        L::Entry("curl_easy_cleanup", functions.easy_cleanup),
        L::Entry("curl_easy_setopt", functions.easy_setopt),
        L::Entry("curl_easy_perform", functions.easy_perform),
        L::Entry("curl_easy_getinfo", functions.easy_getinfo),
        L::Entry("curl_easy_escape", functions.easy_escape),
        L::Entry("curl_free", functions.free),
        L::Entry("curl_slist_append", functions.slist_append),
        L::Entry("curl_slist_free_all", functions.slist_free_all),
        L::Entry("curl_mime_init", functions.mime_init),
        L::Entry("curl_mime_addpart", functions.mime_addpart),
        L::Entry("curl_mime_name", functions.mime_name),
        L::Entry("curl_mime_data", functions.mime_data),
        L::Entry("curl_mime_free", functions.mime_free),
    }};
    for (const char* name : {"libcurl.so.4", "libcurl-gnutls.so.4"})
    {
      if (library.Open(name) && library.LoadEntryPoints(entry_points))
      {
        functions.global_init(CURL_GLOBAL_ALL);
        return true;
      }
    }
    library.Close();
    ERROR_LOG_FMT(COMMON, "Failed to load libcurl: no HTTP request can be made");
    return false;
  }();
  return loaded ? &functions : nullptr;
}
} // namespace

class HttpRequest::Impl final
{
public:
  enum class Method
  {
    GET,
    POST,
  };

  Impl(std::chrono::milliseconds timeout_ms, ProgressCallback callback);
  ~Impl();

  Response Fetch(const std::string& url, Method method, const Headers& headers, const u8* payload,
                 size_t size, bool accept_any_status, const std::vector<Multiform>& multiform);

  static size_t WriteBody(char* data, size_t size, size_t count, void* userdata);
  static size_t ReadHeader(char* data, size_t size, size_t count, void* userdata);
  static int OnProgress(void* userdata, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                        curl_off_t ulnow);

  ProgressCallback m_callback;
  Headers m_response_headers;
  const CurlFunctions* m_lib = nullptr;
  CURL* m_curl = nullptr;
  std::string m_error_buffer;
};

HttpRequest::Impl::Impl(std::chrono::milliseconds timeout_ms, ProgressCallback callback)
    : m_callback(std::move(callback))
{
  m_lib = Curl();
  if (!m_lib)
    return;
  m_curl = m_lib->easy_init();
  if (!m_curl)
    return;
  m_lib->easy_setopt(m_curl, CURLOPT_NOPROGRESS, m_callback ? 0L : 1L);
  if (m_callback)
  {
    m_lib->easy_setopt(m_curl, CURLOPT_XFERINFODATA, this);
    m_lib->easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  }
  m_error_buffer.assign(CURL_ERROR_SIZE, '\0');
  m_lib->easy_setopt(m_curl, CURLOPT_ERRORBUFFER, m_error_buffer.data());
  m_lib->easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
  m_lib->easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_ms.count()));
  // A transfer slower than one byte per second for the time-out (whole seconds) is aborted;
  // under one second this switches the abort off.
  m_lib->easy_setopt(m_curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeout_ms.count() / 1000));
  m_lib->easy_setopt(m_curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
}

HttpRequest::Impl::~Impl()
{
  if (m_curl)
    m_lib->easy_cleanup(m_curl);
}

int HttpRequest::Impl::OnProgress(void* userdata, curl_off_t dltotal, curl_off_t dlnow,
                                  curl_off_t ultotal, curl_off_t ulnow)
{
  auto* impl = static_cast<Impl*>(userdata);
  return impl->m_callback(dltotal, dlnow, ultotal, ulnow) ? 0 : 1;
}

size_t HttpRequest::Impl::WriteBody(char* data, size_t size, size_t count, void* userdata)
{
  auto* body = static_cast<std::vector<u8>*>(userdata);
  body->insert(body->end(), data, data + size * count);
  return size * count;
}

size_t HttpRequest::Impl::ReadHeader(char* data, size_t size, size_t count, void* userdata)
{
  auto* headers = static_cast<Headers*>(userdata);
  const std::string_view line(data, size * count);
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos)
  {
    // The first value of a repeated header stays.
    headers->emplace(std::string(line.substr(0, colon)),
                     std::string(StripWhitespace(line.substr(colon + 1))));
  }
  return size * count;
}

HttpRequest::Response HttpRequest::Impl::Fetch(const std::string& url, Method method,
                                               const Headers& headers, const u8* payload,
                                               size_t size, bool accept_any_status,
                                               const std::vector<Multiform>& multiform)
{
  m_response_headers.clear();
  const char* method_name = method == Method::POST ? "POST" : "GET";
  if (!m_curl)
  {
    ERROR_LOG_FMT(COMMON, "Failed to {} {}: ", method_name, url);
    return std::nullopt;
  }
  m_lib->easy_setopt(m_curl, CURLOPT_POST, method == Method::POST ? 1L : 0L);
  m_lib->easy_setopt(m_curl, CURLOPT_URL, url.c_str());

  curl_mime* form = nullptr;
  if (method == Method::POST && multiform.empty())
  {
    m_lib->easy_setopt(m_curl, CURLOPT_POSTFIELDS, payload);
    m_lib->easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(size));
  }
  if (!multiform.empty())
  {
    form = m_lib->mime_init(m_curl);
    for (const Multiform& part : multiform)
    {
      curl_mimepart* mime_part = m_lib->mime_addpart(form);
      m_lib->mime_name(mime_part, part.name.c_str());
      m_lib->mime_data(mime_part, part.data.data(), part.data.size());
    }
    m_lib->easy_setopt(m_curl, CURLOPT_MIMEPOST, form);
  }

  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers)
  {
    // "name:" removes the header, "name;" sends it empty.
    const std::string line = !value           ? name + ":"
                             : value->empty() ? name + ";"
                                              : name + ": " + *value;
    list = m_lib->slist_append(list, line.c_str());
  }
  m_lib->easy_setopt(m_curl, CURLOPT_HTTPHEADER, list);
  m_lib->easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, ReadHeader);
  m_lib->easy_setopt(m_curl, CURLOPT_HEADERDATA, &m_response_headers);
  std::vector<u8> body;
  m_lib->easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, WriteBody);
  m_lib->easy_setopt(m_curl, CURLOPT_WRITEDATA, &body);

  const CURLcode result = m_lib->easy_perform(m_curl);
  m_lib->easy_setopt(m_curl, CURLOPT_HTTPHEADER, nullptr);
  m_lib->easy_setopt(m_curl, CURLOPT_MIMEPOST, nullptr);
  m_lib->slist_free_all(list);
  m_lib->mime_free(form);

  if (result != CURLE_OK)
  {
    ERROR_LOG_FMT(COMMON, "Failed to {} {}: {}", method_name, url, m_error_buffer.c_str());
    return std::nullopt;
  }
  if (accept_any_status)
    return body;

  long code = 0;
  m_lib->easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &code);
  if (code != 200)
  {
    if (body.empty())
    {
      ERROR_LOG_FMT(COMMON, "Failed to {} {}: server replied with code {}", method_name, url, code);
    }
    else
    {
      ERROR_LOG_FMT(COMMON, "Failed to {} {}: server replied with code {} and body\n\x1b[0m{:.{}}",
                    method_name, url, code,
                    std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                    body.size());
    }
    return std::nullopt;
  }
  return body;
}

HttpRequest::HttpRequest(std::chrono::milliseconds timeout_ms, ProgressCallback callback)
    : m_impl(std::make_unique<Impl>(timeout_ms, std::move(callback)))
{
}

HttpRequest::~HttpRequest() = default;

bool HttpRequest::IsValid() const
{
  return m_impl->m_curl != nullptr;
}

void HttpRequest::UseIPv4()
{
  if (!IsValid())
    return;
  m_impl->m_lib->easy_setopt(m_impl->m_curl, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
}

void HttpRequest::FollowRedirects(long max)
{
  if (!IsValid())
    return;
  m_impl->m_lib->easy_setopt(m_impl->m_curl, CURLOPT_FOLLOWLOCATION, 1L);
  m_impl->m_lib->easy_setopt(m_impl->m_curl, CURLOPT_MAXREDIRS, max);
}

s32 HttpRequest::GetLastResponseCode() const
{
  long code = 0;
  if (!IsValid())
    return 0;
  m_impl->m_lib->easy_getinfo(m_impl->m_curl, CURLINFO_RESPONSE_CODE, &code);
  return static_cast<s32>(code);
}

std::string HttpRequest::EscapeComponent(const std::string& string)
{
  if (!IsValid())
    return {};
  char* escaped =
      m_impl->m_lib->easy_escape(m_impl->m_curl, string.c_str(), static_cast<int>(string.size()));
  std::string result = escaped ? escaped : "";
  m_impl->m_lib->free(escaped);
  return result;
}

std::string HttpRequest::GetHeaderValue(std::string_view name) const
{
  const auto it = m_impl->m_response_headers.find(std::string(name));
  if (it == m_impl->m_response_headers.end() || !it->second)
    return {};
  return *it->second;
}

HttpRequest::Response HttpRequest::Get(const std::string& url, const Headers& headers,
                                       bool accept_any_status)
{
  return m_impl->Fetch(url, Impl::Method::GET, headers, nullptr, 0, accept_any_status, {});
}

HttpRequest::Response HttpRequest::Post(const std::string& url, const u8* payload, size_t size,
                                        const Headers& headers, bool accept_any_status)
{
  return m_impl->Fetch(url, Impl::Method::POST, headers, payload, size, accept_any_status, {});
}

HttpRequest::Response HttpRequest::PostMultiform(const std::string& url,
                                                 const std::vector<Multiform>& multiform,
                                                 const Headers& headers, bool accept_any_status)
{
  return m_impl->Fetch(url, Impl::Method::POST, headers, nullptr, 0, accept_any_status, multiform);
}
} // namespace Common
