// A scripted launcher-port peer on loopback for tests: it accepts one
// connection, records the request frame, then plays its script.
#ifndef LAUNCHWIRE_TESTPEER_H_
#define LAUNCHWIRE_TESTPEER_H_

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>

#include "launchwire/conn.h"
#include "support/format.h"
#include "support/net.h"

namespace launchwire {

// Bytes written as a list of numbers, for messages spelled out in a test.
inline vornwire::Bytes B(std::initializer_list<int> v) {
  vornwire::Bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}

class TestPeer {
 public:
  using Script = std::function<void(Conn&)>;

  // Listens on `host` (an IP address) and runs `script` on the first connection.
  explicit TestPeer(Script script, const std::string& host = "127.0.0.1") {
    support::Error err = support::TcpListener::Listen(host + ":0", &listener_);
    if (err) {
      error_ = err.message();
      return;
    }
    bool v6 = host.find(':') != std::string::npos;
    addr_ = support::Sprintf(v6 ? "[%s]:%d" : "%s:%d", host, listener_->Port());
    thread_ = std::thread([this, script = std::move(script)] {
      std::unique_ptr<support::TcpConn> tcp;
      if (listener_->Accept(support::Clock::now() + std::chrono::seconds(10), &tcp)) return;
      Conn conn(std::move(tcp));
      conn.SetReadDeadline(support::Clock::now() + std::chrono::seconds(10));
      if (framer().ReadMessage(conn, &request_)) return;
      script(conn);
    });
  }
  ~TestPeer() {
    if (thread_.joinable()) thread_.join();
  }

  const std::string& addr() const { return addr_; }
  const std::string& error() const { return error_; }
  uint16_t port() const { return listener_ ? listener_->Port() : 0; }
  // The request frame's message; valid once the client call has returned and Join() ran.
  const vornwire::Bytes& request() const { return request_; }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  // Script helpers.
  // A message as it travels: its length (with the two length bytes) first.
  static vornwire::Bytes Frame(const vornwire::Bytes& message) {
    vornwire::Bytes f;
    f.reserve(message.size() + 2);
    f.push_back(static_cast<uint8_t>(message.size() + 2));
    f.push_back(static_cast<uint8_t>((message.size() + 2) >> 8));
    f.insert(f.end(), message.begin(), message.end());
    return f;
  }
  static void Send(Conn& c, const vornwire::Bytes& b) { c.Write(b.data(), b.size()); }
  // Sends `wire` as it is, then waits for the client to hang up.
  static Script Reply(vornwire::Bytes wire) {
    return [wire = std::move(wire)](Conn& c) {
      Send(c, wire);
      Drain(c);
    };
  }
  // Frames `message` and sends it as the whole reply.
  static Script ReplyWith(const vornwire::Bytes& message) { return Reply(Frame(message)); }
  // Waits until the client hangs up, so a reply is not cut off by our own close.
  static void Drain(Conn& c, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    c.SetReadDeadline(support::Clock::now() + limit);
    uint8_t buf[256];
    size_t got = 0;
    while (!c.Read(buf, sizeof buf, &got)) {
    }
  }

 private:
  std::unique_ptr<support::TcpListener> listener_;
  std::string addr_, error_;
  vornwire::Bytes request_;
  std::thread thread_;
};

}  // namespace launchwire

#endif  // LAUNCHWIRE_TESTPEER_H_
