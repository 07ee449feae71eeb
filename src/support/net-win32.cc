#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "support/format.h"
#include "support/net.h"
#include "support/net_internal.h"
#include "support/win32.h"

namespace support {

namespace {

using netinternal::SliceMillis;

struct SockAddr {
  sockaddr_storage ss;
  int len;
};

void startWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// Short texts for the common cases; the system's own are long sentences.
std::string wsaText(int code) {
  switch (code) {
    case WSAECONNREFUSED:
      return ErrConnRefused.message();
    case WSAECONNRESET:
      return "connection reset by peer";
    case WSAECONNABORTED:
      return "connection aborted";
    case WSAETIMEDOUT:
      return "connection timed out";
    case WSAEHOSTUNREACH:
      return "no route to host";
    case WSAENETUNREACH:
      return "network is unreachable";
    case WSAEADDRINUSE:
      return "address already in use";
    case WSAEADDRNOTAVAIL:
      return "cannot assign requested address";
    default:
      return Win32ErrorText(static_cast<DWORD>(code));
  }
}

Error wsaError(std::string_view prefix, int code) {
  std::string text = prefix.empty() ? wsaText(code) : std::string(prefix) + ": " + wsaText(code);
  return code == WSAECONNREFUSED ? Error::Wrap(text, ErrConnRefused) : Error::New(text);
}

std::string formatAddr(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    return Sprintf("[%s]:%d", buf, ntohs(in6->sin6_port));
  }
  auto* in4 = reinterpret_cast<const sockaddr_in*>(sa);
  inet_ntop(AF_INET, &in4->sin_addr, buf, sizeof buf);
  return Sprintf("%s:%d", buf, ntohs(in4->sin_port));
}

Error setNonBlocking(SOCKET s) {
  u_long on = 1;
  if (ioctlsocket(s, FIONBIO, &on) != 0) return wsaError("ioctlsocket", WSAGetLastError());
  return Error();
}

void setNoDelay(SOCKET s) {
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

// An IP address in text needs no resolver (and no thread).
bool numericAddr(const std::string& host, uint16_t port, SockAddr* a) {
  *a = SockAddr{};
  auto* in4 = reinterpret_cast<sockaddr_in*>(&a->ss);
  if (inet_pton(AF_INET, host.c_str(), &in4->sin_addr) == 1) {
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port);
    a->len = static_cast<int>(sizeof(sockaddr_in));
    return true;
  }
  *a = SockAddr{};
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&a->ss);
  if (inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    a->len = static_cast<int>(sizeof(sockaddr_in6));
    return true;
  }
  return false;
}

// Resolves on a thread of its own so a slow resolver cannot hold the caller past its deadline.
Error resolve(const Context& ctx, Clock::time_point deadline, const std::string& host, uint16_t port, bool passive,
              std::vector<SockAddr>* out) {
  if (SockAddr a; numericAddr(host, port, &a)) {
    out->assign(1, a);
    return Error();
  }
  struct Result {
    int rc = 0;
    std::vector<SockAddr> addrs;
  };
  auto result = std::make_shared<Result>();
  std::wstring whost = Widen(host);
  std::wstring wport = std::to_wstring(port);
  Error err = netinternal::RunUntil(ctx, deadline, [result, whost, wport, passive] {
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    ADDRINFOW* list = nullptr;
    result->rc = GetAddrInfoW(whost.empty() ? nullptr : whost.c_str(), wport.c_str(), &hints, &list);
    if (result->rc != 0) return;
    for (ADDRINFOW* ai = list; ai; ai = ai->ai_next) {
      if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
      SockAddr a{};
      memcpy(&a.ss, ai->ai_addr, ai->ai_addrlen);
      a.len = static_cast<int>(ai->ai_addrlen);
      result->addrs.push_back(a);
    }
    FreeAddrInfoW(list);
  });
  if (err) return Errorf("lookup %s: %w", host, err);
  if (result->rc == WSAHOST_NOT_FOUND || result->rc == WSANO_DATA || result->rc == EAI_NONAME) {
    return Errorf("lookup %s: no such host", host);
  }
  if (result->rc != 0) return wsaError("lookup " + host, result->rc);
  if (result->addrs.empty()) return Errorf("lookup %s: no such host", host);
  *out = std::move(result->addrs);
  return Error();
}

// Waits for `s` to be readable, writable or failed within `ms` milliseconds (-1: no limit).
int waitSocket(SOCKET s, bool write, int ms, bool* failed) {
  fd_set rw, ex;
  FD_ZERO(&rw);
  FD_ZERO(&ex);
  FD_SET(s, &rw);
  FD_SET(s, &ex);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  int n = select(0, write ? nullptr : &rw, write ? &rw : nullptr, &ex, ms < 0 ? nullptr : &tv);
  if (failed) *failed = n > 0 && FD_ISSET(s, &ex);
  return n;
}

// One non-blocking connect, watched in short slices for the deadline and the Context.
Error connectOne(const Context& ctx, Clock::time_point deadline, const SockAddr& addr, SOCKET* out) {
  SOCKET s = socket(addr.ss.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return wsaError("socket", WSAGetLastError());
  if (Error err = setNonBlocking(s)) {
    closesocket(s);
    return err;
  }
  bool done = connect(s, reinterpret_cast<const sockaddr*>(&addr.ss), addr.len) == 0;
  if (!done && WSAGetLastError() != WSAEWOULDBLOCK) {
    int e = WSAGetLastError();
    closesocket(s);
    return wsaError("", e);
  }
  while (!done) {
    if (Error err = ctx.Err()) {
      closesocket(s);
      return err;
    }
    int ms = SliceMillis(deadline);
    if (ms <= 0) {
      closesocket(s);
      return ErrTimeout;
    }
    bool failed = false;
    int n = waitSocket(s, true, ms, &failed);
    if (n == SOCKET_ERROR) {
      int e = WSAGetLastError();
      closesocket(s);
      return wsaError("select", e);
    }
    if (n == 0) {
      // Under load Wine's select can miss the end of a connect; asking connect again tells the state.
      if (connect(s, reinterpret_cast<const sockaddr*>(&addr.ss), addr.len) == 0) break;
      int e = WSAGetLastError();
      if (e == WSAEISCONN) break;
      if (e == WSAEALREADY || e == WSAEWOULDBLOCK || e == WSAEINVAL) continue;
      closesocket(s);
      return wsaError("", e);
    }
    if (failed) {
      int soErr = 0;
      int len = sizeof soErr;
      getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len);
      closesocket(s);
      return wsaError("", soErr ? soErr : WSAECONNREFUSED);
    }
    done = true;
  }
  setNoDelay(s);
  *out = s;
  return Error();
}

// Waits until `s` is ready or the deadline passes.
Error waitReady(SOCKET s, bool write, const std::optional<Clock::time_point>& deadline) {
  for (;;) {
    int ms = -1;
    if (deadline) {
      auto left = *deadline - Clock::now();
      if (left <= Clock::duration::zero()) return ErrTimeout;
      auto m = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      ms = m > 1000000 ? 1000000 : static_cast<int>(m);
    }
    int n = waitSocket(s, write, ms, nullptr);
    if (n > 0) return Error();
    if (n == SOCKET_ERROR) return wsaError("select", WSAGetLastError());
  }
}

}  // namespace

struct TcpConn::Impl {
  SOCKET s = INVALID_SOCKET;
  std::string remote;
  std::optional<Clock::time_point> readDeadline, writeDeadline;
};

TcpConn::TcpConn() : impl_(std::make_unique<Impl>()) {}
TcpConn::~TcpConn() { Close(); }

Error TcpConn::Dial(const Context& ctx, std::string_view addr, Clock::duration timeout, std::unique_ptr<TcpConn>* out) {
  startWinsock();
  Clock::time_point deadline = Clock::now() + timeout;
  if (auto d = ctx.Deadline(); d && *d < deadline) deadline = *d;
  if (Error err = ctx.Err()) return err;
  std::string host;
  uint16_t port = 0;
  if (Error err = SplitHostPort(addr, &host, &port)) return err;
  std::vector<SockAddr> addrs;
  if (Error err = resolve(ctx, deadline, host, port, false, &addrs)) return err;
  Error first;
  for (size_t i = 0; i < addrs.size(); ++i) {
    SOCKET s = INVALID_SOCKET;
    Error err = connectOne(ctx, netinternal::PartialDeadline(deadline, addrs.size() - i), addrs[i], &s);
    if (!err) {
      auto c = std::make_unique<TcpConn>();
      c->impl_->s = s;
      c->impl_->remote = formatAddr(reinterpret_cast<const sockaddr*>(&addrs[i].ss));
      *out = std::move(c);
      return Error();
    }
    if (!first) first = err;
    if (ctx.Done() || Clock::now() >= deadline) break;
  }
  return first;
}

Error TcpConn::Read(void* buf, size_t n, size_t* got) {
  *got = 0;
  if (impl_->s == INVALID_SOCKET) return Error::New("read: connection closed");
  int want = n > 1 << 30 ? 1 << 30 : static_cast<int>(n);
  for (;;) {
    if (Error err = waitReady(impl_->s, false, impl_->readDeadline)) {
      return Errorf("read from %s: %w", impl_->remote, err);
    }
    int r = recv(impl_->s, static_cast<char*>(buf), want, 0);
    if (r >= 0) {
      *got = static_cast<size_t>(r);
      return Error();
    }
    int e = WSAGetLastError();
    if (e == WSAEWOULDBLOCK || e == WSAEINTR) continue;
    return wsaError("read from " + impl_->remote, e);
  }
}

Error TcpConn::Write(const void* data, size_t n) {
  if (impl_->s == INVALID_SOCKET) return Error::New("write: connection closed");
  auto* p = static_cast<const char*>(data);
  while (n > 0) {
    if (Error err = waitReady(impl_->s, true, impl_->writeDeadline)) {
      return Errorf("write to %s: %w", impl_->remote, err);
    }
    int chunk = n > 1 << 30 ? 1 << 30 : static_cast<int>(n);
    int w = send(impl_->s, p, chunk, 0);
    if (w == SOCKET_ERROR) {
      int e = WSAGetLastError();
      if (e == WSAEWOULDBLOCK || e == WSAEINTR) continue;
      return wsaError("write to " + impl_->remote, e);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return Error();
}

void TcpConn::SetReadDeadline(std::optional<Clock::time_point> t) { impl_->readDeadline = t; }
void TcpConn::SetWriteDeadline(std::optional<Clock::time_point> t) { impl_->writeDeadline = t; }

Error TcpConn::CloseWrite() {
  if (impl_->s != INVALID_SOCKET && shutdown(impl_->s, SD_SEND) != 0) return wsaError("shutdown", WSAGetLastError());
  return Error();
}

Error TcpConn::Close() {
  if (impl_->s == INVALID_SOCKET) return Error();
  SOCKET s = impl_->s;
  impl_->s = INVALID_SOCKET;
  if (closesocket(s) != 0) return wsaError("close", WSAGetLastError());
  return Error();
}

const std::string& TcpConn::RemoteAddr() const { return impl_->remote; }

struct TcpListener::Impl {
  SOCKET s = INVALID_SOCKET;
  std::atomic<bool> closed{false};
  std::string addr;
  uint16_t port = 0;
};

TcpListener::TcpListener() : impl_(std::make_unique<Impl>()) {}
TcpListener::~TcpListener() {
  if (impl_->s != INVALID_SOCKET) closesocket(impl_->s);
}

Error TcpListener::Listen(std::string_view addr, std::unique_ptr<TcpListener>* out, int backlog) {
  startWinsock();
  std::string host;
  uint16_t port = 0;
  if (Error err = SplitHostPort(addr, &host, &port)) return err;
  std::vector<SockAddr> addrs;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  if (Error err = resolve(Context::Background(), deadline, host, port, true, &addrs)) return err;
  const SockAddr& a = addrs[0];
  SOCKET s = socket(a.ss.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return wsaError("socket", WSAGetLastError());
  // Exclusive use: on Windows SO_REUSEADDR would let another program take the port over.
  BOOL one = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  if (bind(s, reinterpret_cast<const sockaddr*>(&a.ss), a.len) != 0 || listen(s, backlog) != 0) {
    int e = WSAGetLastError();
    closesocket(s);
    return wsaError(Sprintf("listen on %s", addr), e);
  }
  if (Error err = setNonBlocking(s)) {
    closesocket(s);
    return err;
  }
  sockaddr_storage bound{};
  int len = sizeof bound;
  getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len);
  auto l = std::make_unique<TcpListener>();
  l->impl_->s = s;
  l->impl_->addr = formatAddr(reinterpret_cast<const sockaddr*>(&bound));
  l->impl_->port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                               : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  *out = std::move(l);
  return Error();
}

Error TcpListener::Accept(std::optional<Clock::time_point> deadline, std::unique_ptr<TcpConn>* out) {
  for (;;) {
    if (impl_->closed.load()) return Error::New("accept: listener closed");
    int ms = static_cast<int>(kPollSlice.count());
    if (deadline) {
      ms = SliceMillis(*deadline);
      if (ms <= 0) return Errorf("accept: %w", ErrTimeout);
    }
    if (waitSocket(impl_->s, false, ms, nullptr) <= 0) continue;
    sockaddr_storage peer{};
    int len = sizeof peer;
    SOCKET c = accept(impl_->s, reinterpret_cast<sockaddr*>(&peer), &len);
    if (c == INVALID_SOCKET) {
      int e = WSAGetLastError();
      if (e == WSAEWOULDBLOCK || e == WSAEINTR || e == WSAECONNRESET) continue;
      return wsaError("accept", e);
    }
    if (Error err = setNonBlocking(c)) {
      closesocket(c);
      return err;
    }
    setNoDelay(c);
    auto conn = std::make_unique<TcpConn>();
    conn->impl_->s = c;
    conn->impl_->remote = formatAddr(reinterpret_cast<const sockaddr*>(&peer));
    *out = std::move(conn);
    return Error();
  }
}

void TcpListener::Close() { impl_->closed.store(true); }
uint16_t TcpListener::Port() const { return impl_->port; }
std::string TcpListener::Addr() const { return impl_->addr; }

Error LookupHost(const std::string& host, std::vector<std::string>* addrs) {
  startWinsock();
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one answer per address, not one per socket type
  ADDRINFOW* res = nullptr;
  int rc = GetAddrInfoW(Widen(host).c_str(), nullptr, &hints, &res);
  if (rc != 0) return Error::New(Win32ErrorText(static_cast<DWORD>(rc)));
  addrs->clear();
  for (ADDRINFOW* ai = res; ai; ai = ai->ai_next) {
    wchar_t text[INET6_ADDRSTRLEN] = L"";
    void* addr = nullptr;
    if (ai->ai_family == AF_INET) {
      addr = &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr;
    } else if (ai->ai_family == AF_INET6) {
      addr = &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr;
    } else {
      continue;
    }
    if (InetNtopW(ai->ai_family, addr, text, INET6_ADDRSTRLEN)) addrs->push_back(Narrow(text));
  }
  FreeAddrInfoW(res);
  return Error();
}

}  // namespace support
