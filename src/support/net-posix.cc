#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "support/format.h"
#include "support/net.h"
#include "support/net_internal.h"

namespace support {

namespace {

using netinternal::SliceMillis;

struct SockAddr {
  sockaddr_storage ss;
  socklen_t len;
};

// strerror's text with a lower-case first letter, to read well after a colon.
std::string errnoText(int e) {
  if (e == ECONNREFUSED) return ErrConnRefused.message();
  std::string s = strerror(e);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

Error errnoError(std::string_view prefix, int e) {
  std::string text = prefix.empty() ? errnoText(e) : std::string(prefix) + ": " + errnoText(e);
  return e == ECONNREFUSED ? Error::Wrap(text, ErrConnRefused) : Error::New(text);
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

Error setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errnoError("fcntl", errno);
  return Error();
}

// An IP address in text needs no resolver (and no thread).
bool numericAddr(const std::string& host, uint16_t port, SockAddr* a) {
  *a = SockAddr{};
  auto* in4 = reinterpret_cast<sockaddr_in*>(&a->ss);
  if (inet_pton(AF_INET, host.c_str(), &in4->sin_addr) == 1) {
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port);
    a->len = static_cast<socklen_t>(sizeof(sockaddr_in));
    return true;
  }
  *a = SockAddr{};
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&a->ss);
  if (inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    a->len = static_cast<socklen_t>(sizeof(sockaddr_in6));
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
    int sysErr = 0;
    std::vector<SockAddr> addrs;
  };
  auto result = std::make_shared<Result>();
  std::string portText = std::to_string(port);
  Error err = netinternal::RunUntil(ctx, deadline, [result, host, portText, passive] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    addrinfo* list = nullptr;
    result->rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), portText.c_str(), &hints, &list);
    result->sysErr = errno;
    if (result->rc != 0) return;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
      if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
      SockAddr a{};
      memcpy(&a.ss, ai->ai_addr, ai->ai_addrlen);
      a.len = static_cast<socklen_t>(ai->ai_addrlen);
      result->addrs.push_back(a);
    }
    freeaddrinfo(list);
  });
  if (err) return Errorf("lookup %s: %w", host, err);
  if (result->rc == EAI_NONAME || result->rc == EAI_NODATA) return Errorf("lookup %s: no such host", host);
  if (result->rc == EAI_SYSTEM) return errnoError("lookup " + host, result->sysErr);
  if (result->rc != 0) return Errorf("lookup %s: %s", host, gai_strerror(result->rc));
  if (result->addrs.empty()) return Errorf("lookup %s: no such host", host);
  *out = std::move(result->addrs);
  return Error();
}

// One non-blocking connect, watched in short slices for the deadline and the Context.
Error connectOne(const Context& ctx, Clock::time_point deadline, const SockAddr& addr, int* out) {
  int fd = socket(addr.ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errnoError("socket", errno);
  if (Error err = setNonBlocking(fd)) {
    close(fd);
    return err;
  }
  int rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr.ss), addr.len);
  if (rc != 0 && errno != EINPROGRESS) {
    int e = errno;
    close(fd);
    return errnoError("", e);
  }
  while (rc != 0) {
    if (Error err = ctx.Err()) {
      close(fd);
      return err;
    }
    int ms = SliceMillis(deadline);
    if (ms <= 0) {
      close(fd);
      return ErrTimeout;
    }
    pollfd p{fd, POLLOUT, 0};
    int n = poll(&p, 1, ms);
    if (n < 0 && errno != EINTR) {
      int e = errno;
      close(fd);
      return errnoError("poll", e);
    }
    if (n <= 0) continue;
    int soErr = 0;
    socklen_t len = sizeof soErr;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
    if (soErr != 0) {
      close(fd);
      return errnoError("", soErr);
    }
    rc = 0;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  *out = fd;
  return Error();
}

// Waits until `fd` is ready for `events` or the deadline passes.
Error waitReady(int fd, short events, const std::optional<Clock::time_point>& deadline) {
  for (;;) {
    int ms = -1;
    if (deadline) {
      auto left = *deadline - Clock::now();
      if (left <= Clock::duration::zero()) return ErrTimeout;
      auto m = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      ms = m > 1000000 ? 1000000 : static_cast<int>(m);
    }
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, ms);
    if (n > 0) return Error();
    if (n < 0 && errno != EINTR) return errnoError("poll", errno);
  }
}

}  // namespace

struct TcpConn::Impl {
  int fd = -1;
  std::string remote;
  std::optional<Clock::time_point> readDeadline, writeDeadline;
};

TcpConn::TcpConn() : impl_(std::make_unique<Impl>()) {}
TcpConn::~TcpConn() { Close(); }

Error TcpConn::Dial(const Context& ctx, std::string_view addr, Clock::duration timeout, std::unique_ptr<TcpConn>* out) {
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
    int fd = -1;
    Error err = connectOne(ctx, netinternal::PartialDeadline(deadline, addrs.size() - i), addrs[i], &fd);
    if (!err) {
      auto c = std::make_unique<TcpConn>();
      c->impl_->fd = fd;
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
  if (impl_->fd < 0) return Error::New("read: connection closed");
  for (;;) {
    if (Error err = waitReady(impl_->fd, POLLIN, impl_->readDeadline)) {
      return Errorf("read from %s: %w", impl_->remote, err);
    }
    ssize_t r = recv(impl_->fd, buf, n, 0);
    if (r >= 0) {
      *got = static_cast<size_t>(r);
      return Error();
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    return errnoError("read from " + impl_->remote, errno);
  }
}

Error TcpConn::Write(const void* data, size_t n) {
  if (impl_->fd < 0) return Error::New("write: connection closed");
  auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    if (Error err = waitReady(impl_->fd, POLLOUT, impl_->writeDeadline)) {
      return Errorf("write to %s: %w", impl_->remote, err);
    }
    ssize_t w = send(impl_->fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return errnoError("write to " + impl_->remote, errno);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return Error();
}

void TcpConn::SetReadDeadline(std::optional<Clock::time_point> t) { impl_->readDeadline = t; }
void TcpConn::SetWriteDeadline(std::optional<Clock::time_point> t) { impl_->writeDeadline = t; }

Error TcpConn::CloseWrite() {
  if (impl_->fd >= 0 && shutdown(impl_->fd, SHUT_WR) != 0) return errnoError("shutdown", errno);
  return Error();
}

Error TcpConn::Close() {
  if (impl_->fd < 0) return Error();
  int fd = impl_->fd;
  impl_->fd = -1;
  if (close(fd) != 0) return errnoError("close", errno);
  return Error();
}

const std::string& TcpConn::RemoteAddr() const { return impl_->remote; }

struct TcpListener::Impl {
  int fd = -1;
  std::atomic<bool> closed{false};
  std::string addr;
  uint16_t port = 0;
};

TcpListener::TcpListener() : impl_(std::make_unique<Impl>()) {}
TcpListener::~TcpListener() {
  if (impl_->fd >= 0) close(impl_->fd);
}

Error TcpListener::Listen(std::string_view addr, std::unique_ptr<TcpListener>* out, int backlog) {
  std::string host;
  uint16_t port = 0;
  if (Error err = SplitHostPort(addr, &host, &port)) return err;
  std::vector<SockAddr> addrs;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  if (Error err = resolve(Context::Background(), deadline, host, port, true, &addrs)) return err;
  const SockAddr& a = addrs[0];
  int fd = socket(a.ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errnoError("socket", errno);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a.ss), a.len) != 0 || listen(fd, backlog) != 0 ||
      setNonBlocking(fd)) {
    int e = errno;
    close(fd);
    return errnoError(Sprintf("listen on %s", addr), e);
  }
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  auto l = std::make_unique<TcpListener>();
  l->impl_->fd = fd;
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
    pollfd p{impl_->fd, POLLIN, 0};
    int n = poll(&p, 1, ms);
    if (n <= 0) continue;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd = accept4(impl_->fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
      return errnoError("accept", errno);
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<TcpConn>();
    c->impl_->fd = fd;
    c->impl_->remote = formatAddr(reinterpret_cast<const sockaddr*>(&peer));
    *out = std::move(c);
    return Error();
  }
}

void TcpListener::Close() { impl_->closed.store(true); }
uint16_t TcpListener::Port() const { return impl_->port; }
std::string TcpListener::Addr() const { return impl_->addr; }

Error LookupHost(const std::string& host, std::vector<std::string>* addrs) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one answer per address, not one per socket type
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return Error::New(rc == EAI_SYSTEM ? strerror(errno) : gai_strerror(rc));
  addrs->clear();
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = "";
    if (ai->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, text, sizeof text);
    } else if (ai->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    addrs->push_back(text);
  }
  freeaddrinfo(res);
  return Error();
}

}  // namespace support
