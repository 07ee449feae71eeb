// libcurl side of the HTTP client. Each request runs on a multi handle that
// the calling thread drives itself, waking at least every 50 ms to look at
// its Context, so a cancel from another thread ends the transfer at once.
// Handles are pooled per client: a finished request gives its multi handle,
// and with it the open connection, to the next request of any thread.
#include <curl/curl.h>
#include <errno.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "support/ca_trust.h"
#include "support/format.h"
#include "support/http.h"
#include "support/proxy.h"
#include "support/strings.h"

namespace support {
namespace {

struct Transfer {
  const HttpClient::HeadFn* on_head;
  const HttpClient::BodyFn* on_body;
  CURL* easy;
  const std::string* url;
  HttpClient::Response head;  // the headers of the response being read
  std::string encoding;       // its Content-Encoding other than identity, "" for none
  std::string location;       // the Location header of the response being read
  bool started = false;
  std::string redirect;      // set when this response is a redirect to follow
  int64_t redirectBody = 0;  // bytes of the redirect's own body, read and dropped
  Error err;                 // a callback's error
};

// A redirect's own body (a short page) is read to its end so that the
// connection serves the next hop; a longer one is cut off there.
constexpr int64_t kMaxRedirectBody = 64 * 1024;

bool brokenByNetwork(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

// A failure of the socket itself, whatever curl made of it (a reset during
// a TLS handshake is a CURLE_SSL_CONNECT_ERROR, for one).
bool brokenSocket(long osErrno) {
  switch (osErrno) {
    case ECONNRESET:
    case ECONNABORTED:
    case ECONNREFUSED:
    case ETIMEDOUT:
    case EPIPE:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case EHOSTDOWN:
    case EHOSTUNREACH:
      return true;
    default:
      return false;
  }
}

// Asked of every request: the bytes as stored, so that a body's declared
// length counts what arrives. curl then sends the header and undoes nothing.
// A request past the caches asks each of them to check with the site.
curl_slist* requestHeaders(bool noCache) {
  static curl_slist* headers = curl_slist_append(nullptr, "Accept-Encoding: identity");
  static curl_slist* fresh =
      curl_slist_append(curl_slist_append(nullptr, "Accept-Encoding: identity"), "Cache-Control: no-cache");
  return noCache ? fresh : headers;
}

bool isRedirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// `location` read against `base` the way a browser reads it (relative
// forms included); "" when it makes no URL.
std::string resolveLocation(const std::string& base, const std::string& location) {
  std::string out;
  CURLU* u = curl_url();
  if (u && curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text) out = text;
    curl_free(text);
  }
  curl_url_cleanup(u);
  return out;
}

// Decides once per response, at the end of its headers (or at its end for
// one without them), whether it is a redirect to follow or the answer to
// hand to the caller. The target comes from the response's own Location
// header: curl fills in its redirect URL only once the transfer has ended,
// after a body the redirect may carry.
void start(Transfer* t) {
  if (t->started) return;
  t->started = true;
  long code = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
  if (isRedirect(code) && !t->location.empty()) {
    t->redirect = resolveLocation(*t->url, t->location);
    if (!t->redirect.empty()) return;
  }
  t->head.status = static_cast<int>(code);
  curl_off_t length = -1;
  curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t->head.content_length = t->encoding.empty() ? static_cast<int64_t>(length) : -1;
  if (code >= 200 && code < 300 && !t->encoding.empty()) {
    t->err = EncodedBodyError(*t->url, t->encoding);
    return;
  }
  if (*t->on_head) t->err = (*t->on_head)(t->head);
}

// The value of header line `line` when its name is `name` (lower case).
bool headerValue(std::string_view line, std::string_view name, std::string* value) {
  if (line.size() <= name.size() || line[name.size()] != ':' || !EqualFold(line.substr(0, name.size()), name)) {
    return false;
  }
  *value = std::string(TrimSpace(line.substr(name.size() + 1)));
  return true;
}

// Keeps the few headers the caller is told about; a status line starts the
// headers of the next response (after a redirect or an interim answer).
void noteHeader(Transfer* t, std::string_view line) {
  std::string value;
  if (HasPrefix(line, "HTTP/")) {
    t->head = HttpClient::Response();
    t->encoding.clear();
    t->location.clear();
  } else if (headerValue(line, "location", &value)) {
    t->location = value;
  } else if (headerValue(line, "content-range", &value)) {
    t->head.content_range = value;
  } else if (headerValue(line, "retry-after", &value)) {
    t->head.retry_after = value;
  } else if (headerValue(line, "content-encoding", &value)) {
    t->encoding = EqualFold(value, "identity") ? "" : value;
  }
}

// The blank line that ends a response's headers: the status, and for a
// redirect its target, are known here, before any body byte, even when the
// body never comes.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (len > 2 || (len == 2 && (data[0] != '\r' || data[1] != '\n')) || (len == 1 && data[0] != '\n')) {
    noteHeader(t, std::string_view(data, len));
    return len;
  }
  long code = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
  // An interim response is followed by the real one.
  if (code < 200) return len;
  start(t);
  return t->err ? 0 : len;
}

size_t onWrite(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  start(t);
  if (t->err) return len == 0 ? 1 : 0;
  if (!t->redirect.empty()) {
    // A redirect's own body is not wanted.
    t->redirectBody += static_cast<int64_t>(len);
    return t->redirectBody > kMaxRedirectBody ? 0 : len;
  }
  if (*t->on_body && len > 0) {
    t->err = (*t->on_body)(std::string_view(data, len));
    if (t->err) return 0;
  }
  return len;
}

class CurlClient : public HttpClient {
 public:
  explicit CurlClient(const Options& o) : options_(o) {}
  ~CurlClient() override {
    for (Handle& h : idle_) {
      curl_easy_cleanup(h.easy);
      curl_multi_cleanup(h.multi);
    }
  }

  Error Fetch(const Context& ctx, const std::string& url, const Request& request, const HeadFn& on_head,
              const BodyFn& on_body) override {
    HttpURL parsed;
    if (Error e = ParseHttpURL(url, &parsed)) return e;
    Handle h = acquire();
    if (!h.easy || !h.multi) {
      // Never pooled: a half-made handle would fail every later transfer.
      curl_easy_cleanup(h.easy);
      curl_multi_cleanup(h.multi);
      return Errorf("GET %s: cannot set up a transfer", url);
    }
    Clock::time_point limit = Clock::now() + options_.timeout;
    std::string current = url;
    Error result;
    for (int redirects = 0;; ++redirects) {
      Transfer t{&on_head, &on_body, h.easy, &current};
      result = perform(ctx, h, current, request, limit, &t);
      if (result || t.redirect.empty()) break;
      if (redirects >= options_.max_redirects) {
        result = Errorf("GET %s: stopped after %d redirects: %w", url, redirects, ErrTooManyRedirects);
        break;
      }
      if (!RedirectAllowed(current, t.redirect)) {
        result = Errorf("GET %s: refused redirect from %s to %s", url, current, t.redirect);
        break;
      }
      current = t.redirect;
    }
    release(h);
    return result;
  }

 private:
  struct Handle {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
  };

  Handle acquire() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!idle_.empty()) {
        Handle h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    Handle h;
    h.multi = curl_multi_init();
    h.easy = curl_easy_init();
    if (!h.easy) return h;
    CURL* e = h.easy;
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed by hand so that every hop passes RedirectAllowed.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // A private CA is trusted the way the curl tool trusts it; libcurl itself reads none of these variables.
    TrustedCAs cas = TrustedCAsFromEnvironment([](const char* name) {
      const char* v = std::getenv(name);
      return std::string(v ? v : "");
    });
    if (!cas.file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, cas.file.c_str());
    if (!cas.dir.empty()) curl_easy_setopt(e, CURLOPT_CAPATH, cas.dir.c_str());
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 64L * 1024);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    // The proxy is chosen for each request (see perform): the environment's
    // no_proxy has been applied by then.
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    return h;
  }

  void release(Handle h) {
    std::lock_guard<std::mutex> lock(mu_);
    idle_.push_back(h);
  }

  Error perform(const Context& ctx, Handle h, const std::string& url, const Request& request, Clock::time_point limit,
                Transfer* t) {
    if (Error e = ctx.Err()) return Errorf("GET %s: %w", url, e);
    HttpURL parsed;
    if (Error e = ParseHttpURL(url, &parsed)) return e;
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* e = h.easy;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // Chosen here rather than by curl, so that an error can name the proxy.
    std::string proxy = proxyFor(parsed);
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());  // "": none, whatever the environment says
    std::string range = request.length > 0 ? Sprintf("%d-%d", request.from, request.from + request.length - 1)
                        : request.from > 0 ? Sprintf("%d-", request.from)
                                           : std::string();
    curl_easy_setopt(e, CURLOPT_RANGE, range.empty() ? nullptr : range.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, requestHeaders(request.noCache));
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count();
    // A backstop only: the loop below notices the limit itself.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left > 1 ? left + 1000 : 1000));
    curl_multi_add_handle(h.multi, e);

    Error stop;
    CURLcode code = CURLE_OK;
    for (;;) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(h.multi, &running);
      if (mc != CURLM_OK) {
        stop = Errorf("GET %s: %s", url, curl_multi_strerror(mc));
        break;
      }
      if (running == 0) {
        int queued = 0;
        while (CURLMsg* m = curl_multi_info_read(h.multi, &queued)) {
          if (m->msg == CURLMSG_DONE) code = m->data.result;
        }
        break;
      }
      if (Error ce = ctx.Err()) {
        stop = Errorf("GET %s: %w", url, ce);
        break;
      }
      if (Clock::now() >= limit) {
        stop = Errorf("GET %s: %w", url, ErrHttpTimeout);
        break;
      }
      curl_multi_poll(h.multi, nullptr, 0, static_cast<int>(kPollSlice.count()), nullptr);
    }
    curl_multi_remove_handle(h.multi, e);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
    if (t->err) return t->err;
    if (stop) return stop;
    // The target is known: how the redirect's own body ended does not matter.
    if (!t->redirect.empty()) return Error();
    if (code == CURLE_OPERATION_TIMEDOUT) return Errorf("GET %s: %w", url, ErrHttpTimeout);
    if (code != CURLE_OK) {
      std::string reason = errbuf[0] ? errbuf : curl_easy_strerror(code);
      long osErrno = 0, tunnel = 0;
      curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &osErrno);
      curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &tunnel);
      bool network = brokenByNetwork(code) || brokenSocket(osErrno);
      std::string text = Sprintf("GET %s: %s", url, reason);
      if (!proxy.empty() && tunnel >= 300) {
        // A proxy that cannot reach the site says so with a gateway error; any other answer is its refusal.
        network = tunnel == 502 || tunnel == 503 || tunnel == 504;
        text = Sprintf("GET %s: the proxy %s refused to connect to %s:%d (it answered %d)", url, proxy, parsed.host,
                       parsed.port, tunnel);
      } else if (!proxy.empty() && (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_PROXY)) {
        text = Sprintf("GET %s: cannot connect to the proxy %s (%s)", url, proxy, curl_easy_strerror(code));
      }
      return network ? Error::Wrap(text, ErrHttpConnection) : Error::New(text);
    }
    start(t);  // a response without a body
    return t->err;
  }

  static std::string proxyFor(const HttpURL& u) {
    if (IsLoopbackHost(u.host)) return "";
    return ProxyFromEnvironment(u.scheme, u.host, [](const char* name) {
      const char* v = std::getenv(name);
      return std::string(v ? v : "");
    });
  }

  Options options_;
  std::mutex mu_;
  std::vector<Handle> idle_;
};

}  // namespace

std::shared_ptr<HttpClient> HttpClient::New(const Options& options) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return std::make_shared<CurlClient>(options);
}

}  // namespace support
