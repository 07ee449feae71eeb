/*
 * Accepts launcher connections and runs a request loop for each on its own detached thread. A loop
 * reads one message, picks the answer by opcode, writes it and waits for the next, so one
 * connection can carry several requests. The configuration is shared by all threads and is only
 * read; the log is the one thing they write in common, under a lock.
 */
#include "launcher_port.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "launchwire/conn.h"
#include "support/format.h"

namespace devserver {

namespace {

// A client that goes quiet is dropped after this long.
constexpr auto kIdle = std::chrono::seconds(10);

void logLine(const std::string& line) {
  // One mutex serves every connection thread, so a line and its newline are never mixed with
  // another's.
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void serveConn(std::unique_ptr<support::TcpConn> tcp, std::shared_ptr<const PortConfig> cfg) {
  std::string peer = tcp->RemoteAddr();
  launchwire::Conn conn(std::move(tcp));
  for (;;) {
    // The deadline is set anew for each message, so a client may stay connected for longer than
    // the idle time as long as it keeps asking.
    conn.SetReadDeadline(support::Clock::now() + kIdle);
    vornwire::Bytes message;
    if (support::Error err = launchwire::framer().ReadMessage(conn, &message)) {
      // A client that closes between requests is the normal end and is not logged; a timeout or
      // broken frame is.
      if (!err.Is(vornwire::ErrEOF)) logLine(support::Sprintf("%s: %v", peer, err));
      return;
    }
    vornwire::Opcode op = 0;
    vornwire::ByteView body;
    vornwire::DecodeMessage(message, &op, &body);
    vornwire::Bytes reply;
    if (op == launchwire::kStatusRequest) {
      reply = launchwire::EncodeStatusReply(cfg->status);
      logLine(support::Sprintf("%s: status: %s", peer, cfg->status.OK ? "ready" : "not ready"));
    } else if (op == launchwire::kAuthRequest) {
      std::string email, account, password;
      if (support::Error err = launchwire::DecodeAuthRequest(body, &email, &account, &password)) {
        logLine(support::Sprintf("%s: sign-in: %v", peer, err));
        return;
      }
      launchwire::AuthReply r = CheckLogin(cfg->accounts, email, account, password);
      // Names the login that CheckLogin used, since it also prefers the e-mail. The password is
      // left out of the log.
      std::string who = email.empty() ? "account " + support::Quote(account) : "e-mail " + support::Quote(email);
      logLine(r.OK ? support::Sprintf("%s: sign-in %s: accepted, account id %d", peer, who, r.AccountID)
                   : support::Sprintf("%s: sign-in %s: refused: %s", peer, who, r.Reason));
      reply = launchwire::EncodeAuthReply(r);
    } else {
      logLine(support::Sprintf("%s: unknown request %02X/%02X", peer, vornwire::Cat(op), op & 0xFF));
      // An unknown opcode ends the connection without a reply.
      return;
    }
    if (support::Error err = launchwire::WriteMessage(conn, reply, kIdle)) {
      logLine(support::Sprintf("%s: %v", peer, err));
      return;
    }
  }
}

}  // namespace

void ServeLauncherPort(support::TcpListener& listener, std::shared_ptr<const PortConfig> cfg) {
  for (;;) {
    std::unique_ptr<support::TcpConn> conn;
    if (support::Error err = listener.Accept(std::nullopt, &conn)) {
      logLine(support::Sprintf("launcher port: %v", err));
      return;
    }
    // The thread owns the connection and its own reference to the configuration, so both outlive
    // this loop if the listener fails.
    std::thread(serveConn, std::move(conn), cfg).detach();
  }
}

}  // namespace devserver
