// A small TCP listener, for tests and the development server.
#include <atomic>
#include <memory>

#include "support/format.h"
#include "support/net.h"
#include "support/net_internal.h"

namespace support {

// The platform half, by name.
using netinternal::acceptOne;
using netinternal::addrPort;
using netinternal::closeSocket;
using netinternal::formatAddr;
using netinternal::kNoSocket;
using netinternal::listenOn;
using netinternal::localAddr;
using netinternal::Resolve;
using netinternal::SliceMillis;
using netinternal::SockAddr;
using netinternal::Socket;
using netinternal::startNetwork;
using netinternal::waitSocket;

// Listen fills s, addr and port before the caller gets the listener; of the four fields only
// closed changes after that, possibly from another thread, so it is the atomic one.
struct TcpListener::Impl {
  Socket s = kNoSocket;
  std::atomic<bool> closed{false};
  std::string addr;
  uint16_t port = 0;
};

TcpListener::TcpListener() : impl_(std::make_unique<Impl>()) {}
TcpListener::~TcpListener() {
  // A listener made by the constructor alone still holds kNoSocket and has nothing to close.
  if (impl_->s != kNoSocket) closeSocket(impl_->s);
}

Error TcpListener::Listen(std::string_view addr, std::unique_ptr<TcpListener>* out, int backlog) {
  startNetwork();
  std::string host;
  uint16_t port = 0;
  if (Error err = SplitHostPort(addr, &host, &port)) return err;
  std::vector<SockAddr> addrs;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  if (Error err = Resolve(Context::Background(), deadline, host, port, true, &addrs)) return err;
  Socket s = kNoSocket;
  if (Error err = listenOn(addrs[0], backlog, addr, &s)) return err;
  SockAddr bound;
  // Asking for port 0 lets the system pick a free port, so the address is read back from the
  // socket; Port() then gives a number that can be dialled.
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
    // Looked at before the deadline on each pass, so after Close() the answer is "listener closed"
    // even if the time has run out too.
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
    // Back to the top, where the flag and the deadline are checked again before the next wait.
    if (retry) continue;
    auto conn = std::make_unique<TcpConn>();
    conn->impl_->s = c;
    conn->impl_->remote = formatAddr(peer);
    *out = std::move(conn);
    return Error();
  }
}

// Only raises the flag, which Accept sees on its next pass; the socket stays open until the
// destructor, so the listener must outlive a running Accept.
void TcpListener::Close() { impl_->closed.store(true); }
uint16_t TcpListener::Port() const { return impl_->port; }
std::string TcpListener::Addr() const { return impl_->addr; }

}  // namespace support
