// A TCP connection: dialing every address of a name within a deadline, and
// reads and writes bounded by deadlines.
#include <chrono>
#include <memory>

#include "support/format.h"
#include "support/net.h"
#include "support/net_internal.h"

namespace support {

// The platform half, by name.
using netinternal::awaitConnect;
using netinternal::closeSocket;
using netinternal::formatAddr;
using netinternal::kNoSocket;
using netinternal::openSocket;
using netinternal::PartialDeadline;
using netinternal::recvSome;
using netinternal::Resolve;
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
    // Comes back without an error and with done still false when the slice ran out, which leads to
    // the Context and deadline checks again.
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
      // Checked before the socket is, so an expired deadline fails even when data is waiting.
      if (left <= Clock::duration::zero()) return ErrTimeout;
      // Rounding up keeps the last fraction of a millisecond from becoming a row of zero waits.
      auto m = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      // Capped so that the value fits an int; a longer deadline just takes more rounds of the
      // loop.
      ms = m > 1000000 ? 1000000 : static_cast<int>(m);
    }
    bool ready = false;
    if (Error err = waitSocket(s, write, ms, &ready)) return err;
    if (ready) return Error();
  }
}

}  // namespace

TcpConn::TcpConn() : impl_(std::make_unique<Impl>()) {}
TcpConn::~TcpConn() { Close(); }

Error TcpConn::Dial(const Context& ctx, std::string_view addr, Clock::duration timeout, std::unique_ptr<TcpConn>* out) {
  startNetwork();
  Clock::time_point deadline = Clock::now() + timeout;
  // The earlier of the two limits counts: a timeout of 30 s with a Context ending in 10 s gives 10
  // s.
  if (auto d = ctx.Deadline(); d && *d < deadline) deadline = *d;
  if (Error err = ctx.Err()) return err;
  std::string host;
  uint16_t port = 0;
  if (Error err = SplitHostPort(addr, &host, &port)) return err;
  std::vector<SockAddr> addrs;
  if (Error err = Resolve(ctx, deadline, host, port, false, &addrs)) return err;
  Error first;
  for (size_t i = 0; i < addrs.size(); ++i) {
    Socket s = kNoSocket;
    // With 3 addresses the calls pass 3, 2 and 1 as the remaining count, so the time a quick
    // failure saves goes to the later ones, and the last may use all that is left.
    Error err = connectOne(ctx, PartialDeadline(deadline, addrs.size() - i), addrs[i], &s);
    if (!err) {
      auto c = std::make_unique<TcpConn>();
      c->impl_->s = s;
      c->impl_->remote = formatAddr(addrs[i]);
      *out = std::move(c);
      return Error();
    }
    if (!first) first = err;
    // A connect that used up its own share does not end the loop; the whole deadline or the
    // Context does.
    if (ctx.Done() || Clock::now() >= deadline) break;
  }
  // Resolve fails on an empty list, so at least one address was tried and first holds its error.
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
    // The socket may turn out not to be readable after all; then the loop waits again, against the
    // same deadline.
    if (!retry) return Error();
  }
}

Error TcpConn::Write(const void* data, size_t n) {
  if (impl_->s == kNoSocket) return Error::New("write: connection closed");
  auto* p = static_cast<const uint8_t*>(data);
  // The deadline is a fixed point in time and covers the whole buffer, not each chunk. On failure
  // part of the data may already be sent, and the caller is not told how much.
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
  // Forgotten before the close, so a second Close or the destructor cannot close a number that the
  // system has since given to another socket.
  impl_->s = kNoSocket;
  return closeSocket(s);
}

const std::string& TcpConn::RemoteAddr() const { return impl_->remote; }

}  // namespace support
