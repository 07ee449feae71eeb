#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/format.h"
#include "support/net.h"
#include "support/net_internal.h"
#include "support/strings.h"

namespace support {

const Error ErrTimeout = Error::New("i/o timeout");
const Error ErrConnRefused = Error::New("connection refused");

Error SplitHostPort(std::string_view addr, std::string* host, uint16_t* port) {
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return Errorf("address %s: missing port", addr);
  std::string_view h = addr.substr(0, colon);
  std::string_view p = addr.substr(colon + 1);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  std::optional<uint64_t> n = ParseUint64(p);
  if (!n || *n > 65535) return Errorf("address %s: invalid port", addr);
  *host = std::string(h);
  *port = static_cast<uint16_t>(*n);
  return Error();
}

namespace netinternal {

Error RunUntil(const Context& ctx, Clock::time_point deadline, std::function<void()> work) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, work = std::move(work)] {
    work();
    std::lock_guard<std::mutex> lock(shared->mu);
    shared->done = true;
    shared->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(shared->mu);
  for (;;) {
    if (shared->done) return Error();
    if (Error err = ctx.Err()) return err;
    auto now = Clock::now();
    if (now >= deadline) return ErrTimeout;
    auto wait = deadline - now;
    if (wait > kPollSlice) wait = kPollSlice;
    shared->cv.wait_for(lock, wait);
  }
}

Clock::time_point PartialDeadline(Clock::time_point deadline, size_t left) {
  if (left <= 1) return deadline;
  auto now = Clock::now();
  auto share = (deadline - now) / static_cast<int64_t>(left);
  // Too small a share would fail a slow first address that would have answered.
  constexpr auto kMinShare = std::chrono::seconds(2);
  if (share < kMinShare) share = std::min<Clock::duration>(kMinShare, deadline - now);
  return now + share;
}

int SliceMillis(Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  if (left > kPollSlice) return static_cast<int>(kPollSlice.count());
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(ms);
}

}  // namespace netinternal

// The platform half, by name.
using netinternal::acceptOne;
using netinternal::addrPort;
using netinternal::awaitConnect;
using netinternal::closeSocket;
using netinternal::formatAddr;
using netinternal::kNoSocket;
using netinternal::listenOn;
using netinternal::localAddr;
using netinternal::lookupAddrs;
using netinternal::numericAddr;
using netinternal::openSocket;
using netinternal::PartialDeadline;
using netinternal::recvSome;
using netinternal::RunUntil;
using netinternal::sendSome;
using netinternal::setNoDelay;
using netinternal::shutdownWrite;
using netinternal::SliceMillis;
using netinternal::SockAddr;
using netinternal::Socket;
using netinternal::startConnect;
using netinternal::startNetwork;
using netinternal::waitSocket;

namespace {

// Resolves on a thread of its own so a slow resolver cannot hold the caller past its deadline.
Error resolve(const Context& ctx, Clock::time_point deadline, const std::string& host, uint16_t port, bool passive,
              std::vector<SockAddr>* out) {
  if (SockAddr a; numericAddr(host, port, &a)) {
    out->assign(1, a);
    return Error();
  }
  struct Result {
    Error err;
    std::vector<SockAddr> addrs;
  };
  auto result = std::make_shared<Result>();
  Error err = RunUntil(
      ctx, deadline, [result, host, port, passive] { result->err = lookupAddrs(host, port, passive, &result->addrs); });
  if (!err) err = result->err;
  if (!err && result->addrs.empty()) err = Error::New("no such host");
  if (err) return Errorf("lookup %s: %w", host, err);
  *out = std::move(result->addrs);
  return Error();
}

// One non-blocking connect, watched in short slices for the deadline and the Context.
Error connectOne(const Context& ctx, Clock::time_point deadline, const SockAddr& addr, Socket* out) {
  Socket s = kNoSocket;
  if (Error err = openSocket(addr, &s)) return err;
  bool done = false;
  Error err = startConnect(s, addr, &done);
  while (!err && !done) {
    err = ctx.Err();
    if (err) break;
    int ms = SliceMillis(deadline);
    if (ms <= 0) {
      err = ErrTimeout;
      break;
    }
    err = awaitConnect(s, addr, ms, &done);
  }
  if (err) {
    closeSocket(s);
    return err;
  }
  setNoDelay(s);
  *out = s;
  return Error();
}

// Waits until `s` is ready or the deadline passes.
Error waitReady(Socket s, bool write, const std::optional<Clock::time_point>& deadline) {
  for (;;) {
    int ms = -1;
    if (deadline) {
      auto left = *deadline - Clock::now();
      if (left <= Clock::duration::zero()) return ErrTimeout;
      auto m = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      ms = m > 1000000 ? 1000000 : static_cast<int>(m);
    }
    bool ready = false;
    if (Error err = waitSocket(s, write, ms, &ready)) return err;
    if (ready) return Error();
  }
}

}  // namespace

struct TcpConn::Impl {
  Socket s = kNoSocket;
  std::string remote;
  std::optional<Clock::time_point> readDeadline, writeDeadline;
};

TcpConn::TcpConn() : impl_(std::make_unique<Impl>()) {}
TcpConn::~TcpConn() { Close(); }

Error TcpConn::Dial(const Context& ctx, std::string_view addr, Clock::duration timeout, std::unique_ptr<TcpConn>* out) {
  startNetwork();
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
    Socket s = kNoSocket;
    Error err = connectOne(ctx, PartialDeadline(deadline, addrs.size() - i), addrs[i], &s);
    if (!err) {
      auto c = std::make_unique<TcpConn>();
      c->impl_->s = s;
      c->impl_->remote = formatAddr(addrs[i]);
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
  if (impl_->s == kNoSocket) return Error::New("read: connection closed");
  for (;;) {
    if (Error err = waitReady(impl_->s, false, impl_->readDeadline)) {
      return Errorf("read from %s: %w", impl_->remote, err);
    }
    bool retry = false;
    if (Error err = recvSome(impl_->s, buf, n, got, &retry)) return Errorf("read from %s: %w", impl_->remote, err);
    if (!retry) return Error();
  }
}

Error TcpConn::Write(const void* data, size_t n) {
  if (impl_->s == kNoSocket) return Error::New("write: connection closed");
  auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    if (Error err = waitReady(impl_->s, true, impl_->writeDeadline)) {
      return Errorf("write to %s: %w", impl_->remote, err);
    }
    size_t sent = 0;
    bool retry = false;
    if (Error err = sendSome(impl_->s, p, n, &sent, &retry)) return Errorf("write to %s: %w", impl_->remote, err);
    if (retry) continue;
    p += sent;
    n -= sent;
  }
  return Error();
}

void TcpConn::SetReadDeadline(std::optional<Clock::time_point> t) { impl_->readDeadline = t; }
void TcpConn::SetWriteDeadline(std::optional<Clock::time_point> t) { impl_->writeDeadline = t; }

Error TcpConn::CloseWrite() {
  if (impl_->s == kNoSocket) return Error();
  return shutdownWrite(impl_->s);
}

Error TcpConn::Close() {
  if (impl_->s == kNoSocket) return Error();
  Socket s = impl_->s;
  impl_->s = kNoSocket;
  return closeSocket(s);
}

const std::string& TcpConn::RemoteAddr() const { return impl_->remote; }

struct TcpListener::Impl {
  Socket s = kNoSocket;
  std::atomic<bool> closed{false};
  std::string addr;
  uint16_t port = 0;
};

TcpListener::TcpListener() : impl_(std::make_unique<Impl>()) {}
TcpListener::~TcpListener() {
  if (impl_->s != kNoSocket) closeSocket(impl_->s);
}

Error TcpListener::Listen(std::string_view addr, std::unique_ptr<TcpListener>* out, int backlog) {
  startNetwork();
  std::string host;
  uint16_t port = 0;
  if (Error err = SplitHostPort(addr, &host, &port)) return err;
  std::vector<SockAddr> addrs;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  if (Error err = resolve(Context::Background(), deadline, host, port, true, &addrs)) return err;
  Socket s = kNoSocket;
  if (Error err = listenOn(addrs[0], backlog, addr, &s)) return err;
  SockAddr bound;
  localAddr(s, &bound);
  auto l = std::make_unique<TcpListener>();
  l->impl_->s = s;
  l->impl_->addr = formatAddr(bound);
  l->impl_->port = addrPort(bound);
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
    // A failed wait is tried again, like a quiet one: Close() or the deadline ends the loop.
    bool ready = false;
    if (Error err = waitSocket(impl_->s, false, ms, &ready); err || !ready) continue;
    Socket c = kNoSocket;
    SockAddr peer;
    bool retry = false;
    if (Error err = acceptOne(impl_->s, &c, &peer, &retry)) return err;
    if (retry) continue;
    auto conn = std::make_unique<TcpConn>();
    conn->impl_->s = c;
    conn->impl_->remote = formatAddr(peer);
    *out = std::move(conn);
    return Error();
  }
}

void TcpListener::Close() { impl_->closed.store(true); }
uint16_t TcpListener::Port() const { return impl_->port; }
std::string TcpListener::Addr() const { return impl_->addr; }

}  // namespace support
