// TCP connections for the launcher port: connecting to a host name or address
// within a deadline while watching a Context, reads and writes bounded by
// deadlines, and a small listener for tests and the development server.
#ifndef SUPPORT_NET_H_
#define SUPPORT_NET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/context.h"
#include "support/error.h"

namespace support {

// "i/o timeout": a connect, read or write ran past its deadline.
extern const Error ErrTimeout;
// Wrapped by the error of a connection refused by the peer.
extern const Error ErrConnRefused;

// Splits "host:port" at its last colon; "[v6]:port" loses its brackets. A bare
// IPv6 address before the port ("::1:27801") is taken as it stands.
Error SplitHostPort(std::string_view addr, std::string* host, uint16_t* port);

// Every address of `host` (IPv4 and IPv6) in the resolver's order, as numeric
// texts. No time limit: the resolver's own applies.
Error LookupHost(const std::string& host, std::vector<std::string>* addrs);

class TcpConn {
 public:
  TcpConn();
  ~TcpConn();
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;

  // Connects to `addr` ("host:port"), trying every address of the name in the
  // order the resolver gives them. Gives up at `timeout` from now or when
  // `ctx` ends, whichever comes first.
  static Error Dial(const Context& ctx, std::string_view addr, Clock::duration timeout, std::unique_ptr<TcpConn>* out);

  // Reads 1 to `n` bytes; *got 0 with no error when the peer has closed.
  Error Read(void* buf, size_t n, size_t* got);
  // Writes all of `data` or fails.
  Error Write(const void* data, size_t n);
  // Later reads or writes fail with ErrTimeout once `t` has passed; nullopt clears it.
  void SetReadDeadline(std::optional<Clock::time_point> t);
  void SetWriteDeadline(std::optional<Clock::time_point> t);
  void SetDeadline(std::optional<Clock::time_point> t) {
    SetReadDeadline(t);
    SetWriteDeadline(t);
  }
  // Ends the sending half; the peer then reads the end of the stream.
  Error CloseWrite();
  Error Close();

  // "ip:port" of the peer (IPv6 in brackets).
  const std::string& RemoteAddr() const;

 private:
  friend class TcpListener;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class TcpListener {
 public:
  TcpListener();
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Listens on `addr` ("host:port"; port 0 picks a free one). Tests pass a
  // backlog of 0 to get a port whose connects hang once one is queued.
  static Error Listen(std::string_view addr, std::unique_ptr<TcpListener>* out, int backlog = 128);
  // Waits for the next connection until `deadline` (none: for ever) or Close().
  Error Accept(std::optional<Clock::time_point> deadline, std::unique_ptr<TcpConn>* out);
  // Makes a waiting Accept return; safe from another thread.
  void Close();

  uint16_t Port() const;
  // "ip:port" actually bound.
  std::string Addr() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace support

#endif  // SUPPORT_NET_H_
