// HTTP GET for the updater, over the platform's own HTTP stack (libcurl on
// POSIX, WinHTTP on Windows). One client object is shared by every worker of
// a run so that connections to the update site are reused; each request has
// an overall time limit and ends promptly when its Context ends. Requests go
// through the proxy of the system's settings (support/proxy.h), never for a
// loopback host.
#ifndef SUPPORT_HTTP_H_
#define SUPPORT_HTTP_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/context.h"
#include "support/error.h"

namespace support {

// Wrapped by the error of a request that ran past the client's time limit.
extern const Error ErrHttpTimeout;
// Wrapped by the error of a request that was redirected too often.
extern const Error ErrTooManyRedirects;
// Wrapped by the error of a transfer that the network broke: no connection,
// a reset or closed connection, a body cut short. Trying again may help.
extern const Error ErrHttpConnection;
// Wrapped by the error of a successful answer whose body came in a
// Content-Encoding other than identity. Every request asks for the bytes as
// stored ("Accept-Encoding: identity"), so that a body's declared length
// counts what arrives; a coded body is never undone, nor taken as it is.
extern const Error ErrHttpEncoded;
Error EncodedBodyError(const std::string& url, std::string_view coding);

// An absolute http or https URL taken apart.
struct HttpURL {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // without brackets for IPv6
  uint16_t port = 0;   // the scheme's default when the URL names none
  std::string target;  // path and query, "/" at least
};

// Checks that `url` can be requested: an http or https scheme, a host, an
// optional numeric port, and no white space, control bytes or broken
// percent escapes.
Error ParseHttpURL(std::string_view url, HttpURL* out);

// A redirect may go to http or https, but never from https down to http.
bool RedirectAllowed(std::string_view from, std::string_view to);

// Turns every byte that a URL path cannot carry as it is (space, "%", "#",
// "?", control bytes, non-ASCII) into its percent escape; "/" stays.
std::string EscapeURLPath(std::string_view path);

class HttpClient {
 public:
  struct Options {
    // Overall limit of one request: connecting, headers and the whole body.
    Clock::duration timeout = std::chrono::seconds(600);
    // Redirects followed before a request gives up.
    int max_redirects = 10;
  };

  // What a request asks for beyond a plain GET.
  struct Request {
    // Above 0: only the bytes from this offset on (a Range request). The
    // server may still send the whole body; the Response tells which.
    int64_t from = 0;
    // Above 0: only this many bytes from `from` on (a Range request
    // with an end, bytes=from-(from+length-1)); -1: to the end of the file.
    int64_t length = -1;
    // Past every cache on the way: "Cache-Control: no-cache".
    bool noCache = false;
  };
  // The head of the final response (after redirects).
  struct Response {
    int status = 0;
    int64_t content_length = -1;  // of the body handed over; -1 when unknown
    std::string content_range;    // as sent, "" when absent
    std::string retry_after;      // as sent, "" when absent
  };

  // Told the final status code (after redirects) once, before any body byte.
  using StatusFn = std::function<Error(int status)>;
  using HeadFn = std::function<Error(const Response& head)>;
  // Given the body in pieces, as stored on the server.
  using BodyFn = std::function<Error(std::string_view chunk)>;

  // The platform's client.
  static std::shared_ptr<HttpClient> New(const Options& options);
  virtual ~HttpClient() = default;

  // GETs `url` and streams the body to `on_body`. An error returned by a
  // callback stops the transfer and comes back unchanged; transport failures
  // read "GET <url>: <reason>", and a context that ended wraps its error.
  // Safe to call from several threads at once. Errors of the network wrap
  // ErrHttpConnection or ErrHttpTimeout.
  virtual Error Fetch(const Context& ctx, const std::string& url, const Request& request, const HeadFn& on_head,
                      const BodyFn& on_body) = 0;
  Error Get(const Context& ctx, const std::string& url, const StatusFn& on_status, const BodyFn& on_body);
};

}  // namespace support

#endif  // SUPPORT_HTTP_H_
