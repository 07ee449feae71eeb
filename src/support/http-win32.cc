// WinHTTP side of the HTTP client. winhttp.dll is loaded from the system
// folder at run time, never imported. The session runs in asynchronous mode:
// the requesting thread starts each step and waits for its completion in
// 50 ms slices, looking at its Context in between, so that it can close its
// own request handle the moment the Context ends. The sessions of a client
// (one per way out: direct, through the system's automatic proxy, through a
// proxy of the user's settings) keep the connections of a run open for reuse.
// windows.h first: winhttp.h relies on its types.
#include "support/win32.h"

#include <winhttp.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "support/format.h"
#include "support/http.h"
#include "support/http_step-win32.h"
#include "support/proxy.h"
#include "support/strings.h"
#include "support/winhttp_api-win32.h"
#include "support/winhttp_errors-win32.h"
#include "support/winhttp_proxy-win32.h"

namespace support {
namespace {

// A read of a body that has started to arrive, and of one that streams.
constexpr DWORD kReadChunk = kStepBuffer;
constexpr DWORD kStreamChunk = 1024 * 1024;
// What has arrived when a body streams: a full buffer of the stack underneath.
constexpr DWORD kStreamingHint = 8 * 1024;

// The way out of one request: its session and, where known, the proxy it
// goes through, to be named when that proxy fails.
struct route {
  HINTERNET session = nullptr;
  std::string proxy;       // "" when direct or when the system picks the proxy
  bool automatic = false;  // the system picks the proxy, if any
};

class WinHttpClient : public HttpClient {
 public:
  explicit WinHttpClient(const Options& o) : options_(o) {
    if (!winHttpApi().ok) return;
    direct_ = openSession(WINHTTP_ACCESS_TYPE_NO_PROXY, "");
    if (!direct_) return;
    // Windows 8.1 and later follow the user's settings themselves, automatic
    // configuration scripts included; older ones refuse the access type.
    if (!RunningOnWine()) automatic_ = openSession(WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, "");
    if (!automatic_) user_ = ReadUserProxySettings();
  }
  ~WinHttpClient() override {
    const WinHttpApi& a = winHttpApi();
    for (HINTERNET s : {direct_, automatic_, system_, lookup_}) {
      if (s) a.CloseHandle(s);
    }
    for (auto& [_, s] : named_) {
      if (s) a.CloseHandle(s);
    }
  }

  Error Fetch(const Context& ctx, const std::string& url, const Request& request, const HeadFn& on_head,
              const BodyFn& on_body) override {
    HttpURL u;
    if (Error e = ParseHttpURL(url, &u)) return e;
    if (!direct_) return Errorf("GET %s: WinHTTP is not available", url);
    Clock::time_point limit = Clock::now() + options_.timeout;
    // A kept-alive connection that the server closes just as a request goes out
    // on it fails before any response. A GET is safe to send again, once, on
    // another connection, as other HTTP stacks do (some WinHTTPs do not).
    bool unanswered = false;
    Error result = getOnce(ctx, url, u, request, limit, on_head, on_body, &unanswered);
    if (unanswered) result = getOnce(ctx, url, u, request, limit, on_head, on_body, &unanswered);
    return result;
  }

 private:
  // An asynchronous session configured for this client; nullptr when WinHTTP refuses it.
  HINTERNET openSession(DWORD access, const std::string& proxy) {
    const WinHttpApi& a = winHttpApi();
    std::wstring name = Widen(proxy);
    HINTERNET s = a.Open(nullptr, access, proxy.empty() ? WINHTTP_NO_PROXY_NAME : name.c_str(), WINHTTP_NO_PROXY_BYPASS,
                         WINHTTP_FLAG_ASYNC);
    if (!s) return nullptr;
    if (a.SetStatusCallback(s, OnStepStatus, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                            0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      a.CloseHandle(s);
      return nullptr;
    }
    // Redirects stay on http and https, never from https down to http, and end after a bound.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    a.SetOption(s, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    DWORD hops = static_cast<DWORD>(options_.max_redirects);
    a.SetOption(s, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &hops, sizeof hops);
    return s;
  }

  // The session of `proxy` ("" for a direct one), opened on first use. Under mu_.
  route through(const std::string& proxy) {
    if (proxy.empty()) return route{direct_};
    HINTERNET& s = named_[proxy];
    if (!s) s = openSession(WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy);
    return route{s ? s : direct_, proxy};
  }

  // The way out for `u`: loopback directly; otherwise as the system or the
  // user's settings say, decided once per site and client.
  route routeFor(const std::string& url, const HttpURL& u) {
    if (IsLoopbackHost(u.host)) return route{direct_};
    if (automatic_) return route{automatic_, "", true};
    std::lock_guard<std::mutex> lock(mu_);
    std::string site = Sprintf("%s://%s:%d", u.scheme, u.host, u.port);
    if (auto it = routes_.find(site); it != routes_.end()) return it->second;
    std::string proxy;
    bool decided =
        (user_.autoDetect || !user_.autoConfigURL.empty()) && ScriptProxy(&lookup_, user_, url, u.scheme, &proxy);
    if (!decided && !user_.proxy.empty()) {
      // Where the script is missing or fails, the proxy set by hand stands, as in browsers.
      proxy = ProxyBypassCovers(user_.bypass, u.host) ? "" : ProxyForScheme(user_.proxy, u.scheme);
      decided = true;
    }
    route r;
    if (decided) {
      r = through(proxy);
    } else {
      // Nothing set by the user: the machine-wide setting (netsh winhttp).
      if (!system_) {
        system_ = openSession(WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, "");
      }
      r = route{system_ ? system_ : direct_};
    }
    return routes_[site] = r;
  }

  Error getOnce(const Context& ctx, const std::string& url, const HttpURL& u, const Request& request,
                Clock::time_point limit, const HeadFn& on_head, const BodyFn& on_body, bool* unanswered) {
    *unanswered = false;
    if (Error e = ctx.Err()) return Errorf("GET %s: %w", url, e);
    const WinHttpApi& a = winHttpApi();
    route r = routeFor(url, u);
    HINTERNET connect = a.Connect(r.session, Widen(u.host).c_str(), u.port, 0);
    if (!connect) return failure(url, GetLastError(), r);
    Pending* p = NewPending();
    HINTERNET handle = a.OpenRequest(connect, L"GET", Widen(u.target).c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, u.scheme == "https" ? WINHTTP_FLAG_SECURE : 0);
    Error result;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(p);
    if (!handle) {
      result = failure(url, GetLastError(), r);
    } else if (!a.SetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      result = failure(url, GetLastError(), r);
    } else {
      p->refs = 2;  // the handle's share ends with its closing callback
      bool answered = false;
      result = exchange(ctx, url, r, request, limit, handle, p, on_head, on_body, &answered);
      *unanswered = result && !answered && !ctx.Err() &&
                    (p->error == ERROR_WINHTTP_INVALID_SERVER_RESPONSE || p->error == ERROR_WINHTTP_CONNECTION_ERROR);
    }
    if (handle) a.CloseHandle(handle);
    a.CloseHandle(connect);
    ReleasePending(p);
    return result;
  }

  // Waits for the step just started; a failure of the step or an ended
  // Context or time limit comes back as an error.
  // The Context and the limit are looked at after every step too: a body that
  // streams without pause completes each step at once and must still end.
  Error wait(const Context& ctx, const std::string& url, const route& r, Clock::time_point limit, Pending* p) {
    for (;;) {
      bool done = AwaitStep(p, static_cast<DWORD>(kPollSlice.count()));
      if (Error e = ctx.Err()) return Errorf("GET %s: %w", url, e);
      if (Clock::now() >= limit) return Errorf("GET %s: %w", url, ErrHttpTimeout);
      if (done) break;
    }
    if (p->error) return failure(url, p->error, r);
    return Error();
  }

  // The error of a failed step, marked when the network broke it; a proxy
  // that cannot be reached is named.
  static Error failure(const std::string& url, DWORD code, const route& r) {
    if (WinHttpTimedOut(code)) return Errorf("GET %s: %w", url, ErrHttpTimeout);
    std::string reason = WinHttpErrorText(code);
    bool unreachable = code == ERROR_WINHTTP_NAME_NOT_RESOLVED || code == ERROR_WINHTTP_CANNOT_CONNECT ||
                       code == WSAECONNREFUSED || code == ERROR_CONNECTION_REFUSED;
    if (unreachable && !r.proxy.empty()) {
      reason = Sprintf("cannot connect to the proxy %s%s", r.proxy,
                       code == ERROR_WINHTTP_NAME_NOT_RESOLVED ? " (its name could not be resolved)" : "");
    } else if (unreachable && r.automatic) {
      reason += " (or to the proxy of the system's settings)";
    } else if (!r.proxy.empty()) {
      // A refusal of the proxy can show as a failed handshake, or a broken connection.
      reason = Sprintf("through the proxy %s: %s", r.proxy, reason);
    }
    std::string text = Sprintf("GET %s: %s", url, reason);
    switch (code) {
      case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      case ERROR_WINHTTP_CANNOT_CONNECT:
      case ERROR_WINHTTP_CONNECTION_ERROR:
      case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        return Error::Wrap(text, ErrHttpConnection);
    }
    return WinHttpSocketFailure(code) ? Error::Wrap(text, ErrHttpConnection) : Error::New(text);
  }

  // The text of a header of the response; "" when it is absent.
  static std::string header(HINTERNET request, DWORD which) {
    wchar_t text[256];
    DWORD size = sizeof text;
    if (!winHttpApi().QueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                                   WINHTTP_NO_HEADER_INDEX)) {
      return "";
    }
    return Narrow(std::wstring_view(text, size / sizeof(wchar_t)));
  }

  Error exchange(const Context& ctx, const std::string& url, const route& r, const Request& req,
                 Clock::time_point limit, HINTERNET request, Pending* p, const HeadFn& on_head, const BodyFn& on_body,
                 bool* answered) {
    const WinHttpApi& a = winHttpApi();
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(p);
    // Failures are the proxy's to name until the answer comes; then they are the server's.
    route via = r;
    // The overall limit is watched here; WinHTTP's own shorter defaults (30 s
    // for a response) must not cut a slow but live transfer.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(options_.timeout).count() + 1000;
    int step = ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
    a.SetTimeouts(request, step, step, step, step);

    auto failed = [&] {
      DWORD code = GetLastError();
      if (Error e = ctx.Err()) return Errorf("GET %s: %w", url, e);
      return failure(url, code, via);
    };
    // The bytes as stored: their declared length then counts what arrives.
    std::wstring headers = L"Accept-Encoding: identity\r\n";
    if (req.noCache) headers += L"Cache-Control: no-cache\r\n";
    if (req.length > 0) {
      headers += Widen(Sprintf("Range: bytes=%d-%d\r\n", req.from, req.from + req.length - 1));
    } else if (req.from > 0) {
      headers += Widen(Sprintf("Range: bytes=%d-\r\n", req.from));
    }
    if (!a.SendRequest(request, headers.c_str(), static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0,
                       context)) {
      return failed();
    }
    if (Error e = wait(ctx, url, via, limit, p)) return e;
    if (!a.ReceiveResponse(request, nullptr)) return failed();
    if (Error e = wait(ctx, url, via, limit, p)) return e;

    DWORD status = 0, size = sizeof status;
    if (!a.QueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return failed();
    }
    *answered = true;
    via = route{r.session};
    // Some WinHTTP versions end a body cut short without an error; the
    // declared length shows it. WinHTTP is never asked to decompress.
    int64_t declared = -1;
    if (auto n = ParseInt64(header(request, WINHTTP_QUERY_CONTENT_LENGTH))) declared = *n;
    std::string coding = header(request, WINHTTP_QUERY_CONTENT_ENCODING);
    if (!coding.empty() && !EqualFold(coding, "identity")) {
      if (status >= 200 && status < 300) return EncodedBodyError(url, coding);
      declared = -1;
    }
    Response head;
    head.status = static_cast<int>(status);
    head.content_length = declared;
    head.content_range = header(request, WINHTTP_QUERY_CONTENT_RANGE);
    head.retry_after = header(request, WINHTTP_QUERY_RETRY_AFTER);
    if (on_head) {
      if (Error e = on_head(head)) return e;
    }

    int64_t got = 0;
    // A body that streams is read in large buffers, one step each; one that
    // trickles is read as it arrives. Asking what has arrived first makes a
    // read end with what is there, but some WinHTTPs (Wine's) only ever tell
    // of their own 8 KiB buffer, and hand each step that finds that buffer
    // empty to a thread of their own: streaming that way costs two steps and
    // a switch of threads per 8 KiB. A read that asks for more than has
    // arrived waits until its buffer is full, so the larger reads are asked
    // for only while the body keeps filling them within a poll slice.
    DWORD streaming = 0;  // the size of the next read while the body streams
    for (;;) {
      // A declared body ends with its last byte: asking once more would cost a step.
      if (declared >= 0 && got >= declared) break;
      DWORD want = streaming;
      if (!streaming) {
        p->bytes = 0;
        if (!a.QueryDataAvailable(request, nullptr)) return failed();
        if (Error e = wait(ctx, url, via, limit, p)) return e;
        if (p->bytes == 0) break;
        want = p->bytes < kStreamingHint ? p->bytes : kReadChunk;
      }
      // Bytes past a declared length are not part of the body, whatever the
      // stack underneath hands over.
      if (declared >= 0 && static_cast<int64_t>(want) > declared - got) want = static_cast<DWORD>(declared - got);
      if (want > p->size) {
        p->buf.reset(new char[want]);
        p->size = want;
      }
      Clock::time_point asked = Clock::now();
      p->bytes = 0;
      if (!a.ReadData(request, p->buf.get(), want, nullptr)) return failed();
      if (Error e = wait(ctx, url, via, limit, p)) return e;
      if (p->bytes == 0) break;
      bool filled = want >= kReadChunk && p->bytes == want && Clock::now() - asked < kPollSlice;
      streaming = filled ? kStreamChunk : 0;
      got += p->bytes;
      if (on_body) {
        if (Error e = on_body(std::string_view(p->buf.get(), p->bytes))) return e;
      }
    }
    if (declared >= 0 && got < declared) {
      return Error::Wrap(Sprintf("GET %s: the connection closed after %d of %d bytes", url, got, declared),
                         ErrHttpConnection);
    }
    return Error();
  }

  Options options_;
  HINTERNET direct_ = nullptr;              // no proxy: loopback hosts, and hosts the settings send directly
  HINTERNET automatic_ = nullptr;           // the system's own choice, where it has one
  userProxySettings user_;                  // read once, where the system does not choose itself
  std::mutex mu_;                           // guards what follows
  HINTERNET system_ = nullptr;              // the machine-wide setting, when the user set nothing
  HINTERNET lookup_ = nullptr;              // synchronous, for automatic configuration scripts
  std::map<std::string, HINTERNET> named_;  // by proxy
  std::map<std::string, route> routes_;     // by scheme://host:port
};

}  // namespace

std::shared_ptr<HttpClient> HttpClient::New(const Options& options) { return std::make_shared<WinHttpClient>(options); }

}  // namespace support
