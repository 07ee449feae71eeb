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

namespace support {
namespace {

// A read of a body that has started to arrive, and of one that streams.
constexpr DWORD kReadChunk = kStepBuffer;
constexpr DWORD kStreamChunk = 1024 * 1024;
// What has arrived when a body streams: a full buffer of the stack underneath.
constexpr DWORD kStreamingHint = 8 * 1024;

struct Api {
  decltype(&WinHttpOpen) Open = nullptr;
  decltype(&WinHttpConnect) Connect = nullptr;
  decltype(&WinHttpOpenRequest) OpenRequest = nullptr;
  decltype(&WinHttpSendRequest) SendRequest = nullptr;
  decltype(&WinHttpReceiveResponse) ReceiveResponse = nullptr;
  decltype(&WinHttpQueryHeaders) QueryHeaders = nullptr;
  decltype(&WinHttpReadData) ReadData = nullptr;
  decltype(&WinHttpQueryDataAvailable) QueryDataAvailable = nullptr;
  decltype(&WinHttpCloseHandle) CloseHandle = nullptr;
  decltype(&WinHttpSetOption) SetOption = nullptr;
  decltype(&WinHttpSetTimeouts) SetTimeouts = nullptr;
  decltype(&WinHttpSetStatusCallback) SetStatusCallback = nullptr;
  decltype(&WinHttpGetIEProxyConfigForCurrentUser) GetIEProxyConfigForCurrentUser = nullptr;
  decltype(&WinHttpGetProxyForUrl) GetProxyForUrl = nullptr;
  HMODULE module = nullptr;
  bool ok = false;
};

const Api& api() {
  static const Api a = [] {
    Api x;
    PreloadWinHttpDependencies();
    x.module = LoadSystemLibrary(L"winhttp.dll");
    if (!x.module) return x;
    x.Open = SystemProc<decltype(x.Open)>(x.module, "WinHttpOpen");
    x.Connect = SystemProc<decltype(x.Connect)>(x.module, "WinHttpConnect");
    x.OpenRequest = SystemProc<decltype(x.OpenRequest)>(x.module, "WinHttpOpenRequest");
    x.SendRequest = SystemProc<decltype(x.SendRequest)>(x.module, "WinHttpSendRequest");
    x.ReceiveResponse = SystemProc<decltype(x.ReceiveResponse)>(x.module, "WinHttpReceiveResponse");
    x.QueryHeaders = SystemProc<decltype(x.QueryHeaders)>(x.module, "WinHttpQueryHeaders");
    x.ReadData = SystemProc<decltype(x.ReadData)>(x.module, "WinHttpReadData");
    x.QueryDataAvailable = SystemProc<decltype(x.QueryDataAvailable)>(x.module, "WinHttpQueryDataAvailable");
    x.CloseHandle = SystemProc<decltype(x.CloseHandle)>(x.module, "WinHttpCloseHandle");
    x.SetOption = SystemProc<decltype(x.SetOption)>(x.module, "WinHttpSetOption");
    x.SetTimeouts = SystemProc<decltype(x.SetTimeouts)>(x.module, "WinHttpSetTimeouts");
    x.SetStatusCallback = SystemProc<decltype(x.SetStatusCallback)>(x.module, "WinHttpSetStatusCallback");
    // Optional: without them the machine-wide setting alone decides the proxy.
    x.GetIEProxyConfigForCurrentUser =
        SystemProc<decltype(x.GetIEProxyConfigForCurrentUser)>(x.module, "WinHttpGetIEProxyConfigForCurrentUser");
    x.GetProxyForUrl = SystemProc<decltype(x.GetProxyForUrl)>(x.module, "WinHttpGetProxyForUrl");
    x.ok = x.Open && x.Connect && x.OpenRequest && x.SendRequest && x.ReceiveResponse && x.QueryHeaders && x.ReadData &&
           x.QueryDataAvailable && x.CloseHandle && x.SetOption && x.SetTimeouts && x.SetStatusCallback;
    return x;
  }();
  return a;
}

// Wine's WinHTTP takes WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY and then connects
// directly, whatever the settings say.
bool runningOnWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The user's own proxy settings (Internet Options, or Windows' proxy page).
struct userSettings {
  bool autoDetect = false;
  std::wstring autoConfigURL;
  std::string proxy;   // a Windows proxy list
  std::string bypass;  // a Windows bypass list
};

userSettings readUserSettings() {
  userSettings u;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG c = {};
  if (!api().GetIEProxyConfigForCurrentUser || !api().GetIEProxyConfigForCurrentUser(&c)) return u;
  u.autoDetect = c.fAutoDetect;
  if (c.lpszAutoConfigUrl) u.autoConfigURL = c.lpszAutoConfigUrl;
  if (c.lpszProxy) u.proxy = Narrow(c.lpszProxy);
  if (c.lpszProxyBypass) u.bypass = Narrow(c.lpszProxyBypass);
  for (wchar_t* text : {c.lpszAutoConfigUrl, c.lpszProxy, c.lpszProxyBypass}) {
    if (text) GlobalFree(text);
  }
  return u;
}

// The way out of one request: its session and, where known, the proxy it
// goes through, to be named when that proxy fails.
struct route {
  HINTERNET session = nullptr;
  std::string proxy;       // "" when direct or when the system picks the proxy
  bool automatic = false;  // the system picks the proxy, if any
};

// Failures of the socket underneath, which some WinHTTPs hand on as they are.
bool socketFailure(DWORD code) {
  switch (code) {
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAECONNREFUSED:
    case WSAENETDOWN:
    case WSAENETUNREACH:
    case WSAENETRESET:
    case WSAEHOSTDOWN:
    case WSAEHOSTUNREACH:
    case WSAESHUTDOWN:
    case WSAENOTCONN:
    case ERROR_NETNAME_DELETED:
    case ERROR_CONNECTION_ABORTED:
    case ERROR_CONNECTION_REFUSED:
    case ERROR_NETWORK_UNREACHABLE:
    case ERROR_HOST_UNREACHABLE:
    case ERROR_PORT_UNREACHABLE:
    case ERROR_UNEXP_NET_ERR:
      return true;
  }
  return false;
}

bool timedOut(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT || code == ERROR_TIMEOUT; }

std::string errorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "the operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "cannot connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection to the server was reset or closed";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server sent an invalid response";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return "the redirect failed (too many redirects, or one to an insecure or unknown scheme)";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "the server's certificate is not valid";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "no secure connection to the server (its certificate or its encryption was refused)";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "the operation was cancelled";
    case ERROR_WINHTTP_INVALID_URL:
      return "the URL is invalid";
  }
  std::string text = Win32ErrorText(code);
  return text.empty() ? Sprintf("WinHTTP error %d", static_cast<int>(code)) : text;
}

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* p = reinterpret_cast<Pending*>(context);
  if (!p) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      CompleteStep(p);
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      p->bytes = *static_cast<DWORD*>(info);
      CompleteStep(p);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      p->bytes = length;
      CompleteStep(p);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      p->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      if (p->error == 0) p->error = ERROR_WINHTTP_INTERNAL_ERROR;
      CompleteStep(p);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      ReleasePending(p);
      break;
  }
}

class WinHttpClient : public HttpClient {
 public:
  explicit WinHttpClient(const Options& o) : options_(o) {
    if (!api().ok) return;
    direct_ = openSession(WINHTTP_ACCESS_TYPE_NO_PROXY, "");
    if (!direct_) return;
    // Windows 8.1 and later follow the user's settings themselves, automatic
    // configuration scripts included; older ones refuse the access type.
    if (!runningOnWine()) automatic_ = openSession(WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, "");
    if (!automatic_) user_ = readUserSettings();
  }
  ~WinHttpClient() override {
    const Api& a = api();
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
    const Api& a = api();
    std::wstring name = Widen(proxy);
    HINTERNET s = a.Open(nullptr, access, proxy.empty() ? WINHTTP_NO_PROXY_NAME : name.c_str(), WINHTTP_NO_PROXY_BYPASS,
                         WINHTTP_FLAG_ASYNC);
    if (!s) return nullptr;
    if (a.SetStatusCallback(s, onStatus, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK) {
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

  // What an automatic configuration (a script, or one found on the network)
  // says for `url`: true with *proxy set ("" for direct) when it answered.
  bool scriptProxy(const std::string& url, const std::string& scheme, std::string* proxy) {
    const Api& a = api();
    if (!a.GetProxyForUrl) return false;
    if (!lookup_) {
      // The search for a script loads these by bare name; they must come from the system folder.
      for (const wchar_t* dll : {L"iphlpapi.dll", L"dhcpcsvc.dll", L"jsproxy.dll"}) LoadSystemLibrary(dll);
      // WinHttpGetProxyForUrl wants a synchronous session.
      lookup_ = a.Open(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
      if (!lookup_) return false;
    }
    WINHTTP_AUTOPROXY_OPTIONS o = {};
    if (user_.autoDetect) {
      o.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      o.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!user_.autoConfigURL.empty()) {
      o.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
      o.lpszAutoConfigUrl = user_.autoConfigURL.c_str();
    }
    std::wstring target = Widen(url);
    WINHTTP_PROXY_INFO info = {};
    BOOL ok = a.GetProxyForUrl(lookup_, target.c_str(), &o, &info);
    if (!ok && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
      // A script behind a sign-in: the user's own credentials, as browsers send them.
      o.fAutoLogonIfChallenged = TRUE;
      ok = a.GetProxyForUrl(lookup_, target.c_str(), &o, &info);
    }
    if (!ok) return false;
    proxy->clear();
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy) {
      *proxy = ProxyForScheme(Narrow(info.lpszProxy), scheme);
    }
    if (info.lpszProxy) GlobalFree(info.lpszProxy);
    if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
    return true;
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
    bool decided = (user_.autoDetect || !user_.autoConfigURL.empty()) && scriptProxy(url, u.scheme, &proxy);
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
    const Api& a = api();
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
    if (timedOut(code)) return Errorf("GET %s: %w", url, ErrHttpTimeout);
    std::string reason = errorText(code);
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
    return socketFailure(code) ? Error::Wrap(text, ErrHttpConnection) : Error::New(text);
  }

  // The text of a header of the response; "" when it is absent.
  static std::string header(HINTERNET request, DWORD which) {
    wchar_t text[256];
    DWORD size = sizeof text;
    if (!api().QueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, text, &size, WINHTTP_NO_HEADER_INDEX)) {
      return "";
    }
    return Narrow(std::wstring_view(text, size / sizeof(wchar_t)));
  }

  Error exchange(const Context& ctx, const std::string& url, const route& r, const Request& req,
                 Clock::time_point limit, HINTERNET request, Pending* p, const HeadFn& on_head, const BodyFn& on_body,
                 bool* answered) {
    const Api& a = api();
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
  userSettings user_;                       // read once, where the system does not choose itself
  std::mutex mu_;                           // guards what follows
  HINTERNET system_ = nullptr;              // the machine-wide setting, when the user set nothing
  HINTERNET lookup_ = nullptr;              // synchronous, for automatic configuration scripts
  std::map<std::string, HINTERNET> named_;  // by proxy
  std::map<std::string, route> routes_;     // by scheme://host:port
};

}  // namespace

std::shared_ptr<HttpClient> HttpClient::New(const Options& options) { return std::make_shared<WinHttpClient>(options); }

}  // namespace support
