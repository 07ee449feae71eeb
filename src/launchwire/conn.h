// One exchange per TCP connection with the launcher port: connect, send one
// request frame, read one reply frame, close.
#ifndef LAUNCHWIRE_CONN_H_
#define LAUNCHWIRE_CONN_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "launchwire/launchwire.h"
#include "support/context.h"
#include "support/error.h"
#include "support/net.h"
#include "vornwire/stream.h"

namespace launchwire {

using Duration = std::chrono::nanoseconds;

inline constexpr Duration kDefaultDialTimeout = std::chrono::seconds(6);
inline constexpr Duration kDefaultIOTimeout = std::chrono::seconds(10);

inline Duration orDefault(Duration value, Duration def) { return value > Duration::zero() ? value : def; }

// A TCP connection seen as a frame stream; the end of the stream reads as vornwire::ErrEOF.
class Conn : public vornwire::Stream {
 public:
  explicit Conn(std::unique_ptr<support::TcpConn> tcp) : tcp_(std::move(tcp)) {}

  support::Error Read(uint8_t* buf, size_t n, size_t* got) override;
  support::Error Write(const uint8_t* buf, size_t n) override;
  void SetReadDeadline(std::optional<support::Clock::time_point> t) { tcp_->SetReadDeadline(t); }
  void SetWriteDeadline(std::optional<support::Clock::time_point> t) { tcp_->SetWriteDeadline(t); }
  support::Error Close() { return tcp_->Close(); }
  support::TcpConn& tcp() { return *tcp_; }

 private:
  std::unique_ptr<support::TcpConn> tcp_;
};

// Writes `message` as one frame; a positive `timeout` sets a fresh write deadline first.
support::Error WriteMessage(Conn& conn, vornwire::ByteView message, Duration timeout);
// Reads one reply frame; a positive `timeout` sets a fresh read deadline first.
// `body` is a view into `*storage`. An oversized frame, a message under 2 bytes
// or a foreign category is ErrPeerNotLauncher.
support::Error ReadMessage(Conn& conn, Duration timeout, vornwire::Bytes* storage, uint8_t* category, uint8_t* id,
                           vornwire::ByteView* body);

// A plain value holding no connection; several tasks may share one.
struct Client {
  std::string Addr;         // "host:port"
  Duration DialTimeout{0};  // 0 or less: 6 s
  Duration IOTimeout{0};    // 0 or less: 10 s, for the send and again for the reply

  Duration dialTimeout() const { return orDefault(DialTimeout, kDefaultDialTimeout); }
  Duration ioTimeout() const { return orDefault(IOTimeout, kDefaultIOTimeout); }

  support::Error dial(const support::Context& ctx, std::unique_ptr<Conn>* conn) const;
  // Sends `message` and returns the body of a reply whose id is `wantID`.
  support::Error request(const support::Context& ctx, vornwire::ByteView message, uint8_t wantID,
                         vornwire::Bytes* body) const;
  support::Error Status(const support::Context& ctx, launchwire::Status* status) const;
  support::Error Authenticate(const support::Context& ctx, std::string_view email, std::string_view account,
                              std::string_view password, AuthReply* reply) const;
};

}  // namespace launchwire

#endif  // LAUNCHWIRE_CONN_H_
