// The two platform sides of support/net.h: the portable half (net.cc) holds
// the deadlines, the address iteration and the wait loops; each platform file
// (net-posix.cc, net-win32.cc) holds only the system calls below.
#ifndef SUPPORT_NET_INTERNAL_H_
#define SUPPORT_NET_INTERNAL_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/context.h"
#include "support/error.h"
#include "support/net.h"

namespace support::netinternal {

// Runs `work` on a thread of its own and waits until it is done, `deadline`
// passes (ErrTimeout) or `ctx` ends (its error). The resolver cannot be
// interrupted, so an abandoned `work` runs on alone: it must own everything it touches.
Error RunUntil(const Context& ctx, Clock::time_point deadline, std::function<void()> work);

// The time each of `left` remaining addresses may take, as a client spreads a
// connect deadline over a name with several addresses.
Clock::time_point PartialDeadline(Clock::time_point deadline, size_t left);

// Milliseconds to wait in one slice before `deadline`, rounded up, at most one slice.
int SliceMillis(Clock::time_point deadline);

// A socket of the platform (a descriptor, or a Winsock SOCKET), widened to fit both.
using Socket = uintptr_t;
inline constexpr Socket kNoSocket = ~Socket{0};

// One address as the platform's sockaddr_storage holds it.
struct SockAddr {
  alignas(8) unsigned char storage[128] = {};
  int len = 0;
};

// Every address of `host` (a numeric one as it is), the resolver asked on a
// thread of its own so that a slow one cannot hold the caller past its
// deadline. The error reads "lookup HOST: ...".
Error Resolve(const Context& ctx, Clock::time_point deadline, const std::string& host, uint16_t port, bool passive,
              std::vector<SockAddr>* out);

// --- Per platform ---

// Makes the socket calls usable (Winsock's start-up); safe to call often.
void startNetwork();
// An IP address in text, with no resolver.
bool numericAddr(const std::string& host, uint16_t port, SockAddr* out);
// The resolver's addresses of `host` (IPv4 and IPv6) in its order; blocks for
// as long as the resolver takes. `passive` asks for addresses to listen on.
// The error reads well after "lookup HOST: ".
Error lookupAddrs(const std::string& host, uint16_t port, bool passive, std::vector<SockAddr>* out);
// "ip:port", IPv6 in brackets.
std::string formatAddr(const SockAddr& addr);
uint16_t addrPort(const SockAddr& addr);

// A non-blocking stream socket of `addr`'s family.
Error openSocket(const SockAddr& addr, Socket* out);
// Starts connecting; *done when that finished at once.
Error startConnect(Socket s, const SockAddr& addr, bool* done);
// Waits up to `ms` for the connect to finish; *done once it has, an error once it failed.
Error awaitConnect(Socket s, const SockAddr& addr, int ms, bool* done);
void setNoDelay(Socket s);

// Waits up to `ms` (-1: no limit) until `s` can be read (or written); *ready when it can.
Error waitSocket(Socket s, bool write, int ms, bool* ready);
// One receive or send of up to `n` bytes; *retry when it would block or was interrupted.
Error recvSome(Socket s, void* buf, size_t n, size_t* got, bool* retry);
Error sendSome(Socket s, const void* data, size_t n, size_t* sent, bool* retry);
Error shutdownWrite(Socket s);
Error closeSocket(Socket s);

// A non-blocking socket bound to `addr` and listening; `what` names it in errors.
Error listenOn(const SockAddr& addr, int backlog, std::string_view what, Socket* out);
Error localAddr(Socket s, SockAddr* out);
// Takes one waiting connection as a non-blocking socket without Nagle's delay;
// *retry when none was there after all.
Error acceptOne(Socket listener, Socket* out, SockAddr* peer, bool* retry);

}  // namespace support::netinternal

namespace support {

// A connection's state: made by the dialer, and by the listener from an accepted socket.
struct TcpConn::Impl {
  netinternal::Socket s = netinternal::kNoSocket;
  std::string remote;
  std::optional<Clock::time_point> readDeadline, writeDeadline;
};

}  // namespace support

#endif  // SUPPORT_NET_INTERNAL_H_
