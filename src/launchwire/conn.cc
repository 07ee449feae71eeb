/*
 * Carries out one request and its reply with the launcher port, each over a TCP connection of its
 * own. Status and Authenticate encode a message and give it to request, which dials, sends, reads
 * and checks the reply id before the body is decoded. Conn adapts the socket to the stream the
 * framer works on. A reply that does not fit the protocol comes back as ErrPeerNotLauncher, so
 * callers can tell a wrong service from a network failure.
 */
#include "launchwire/conn.h"

#include "support/format.h"

namespace launchwire {

support::Error Conn::Read(uint8_t* buf, size_t n, size_t* got) {
  support::Error err = tcp_->Read(buf, n, got);
  // A successful read of zero bytes means the peer has closed its side; returned as an error, it
  // cannot be mistaken for data.
  if (!err && *got == 0) return vornwire::ErrEOF;
  return err;
}

support::Error Conn::Write(const uint8_t* buf, size_t n) { return tcp_->Write(buf, n); }

support::Error WriteMessage(Conn& conn, vornwire::ByteView message, Duration timeout) {
  // A zero or negative timeout leaves an earlier deadline in force rather than clearing it.
  if (timeout > Duration::zero()) conn.SetWriteDeadline(support::Clock::now() + timeout);
  return framer().WriteMessage(conn, message);
}

support::Error ReadMessage(Conn& conn, Duration timeout, vornwire::Bytes* storage, uint8_t* category, uint8_t* id,
                           vornwire::ByteView* body) {
  *category = 0;
  *id = 0;
  *body = vornwire::ByteView();
  if (timeout > Duration::zero()) conn.SetReadDeadline(support::Clock::now() + timeout);
  if (support::Error err = framer().ReadMessage(conn, storage)) {
    // Only the size error is translated; a timeout or an early close passes through unchanged.
    return err.Is(vornwire::ErrMessageTooLarge) ? ErrPeerNotLauncher : err;
  }
  vornwire::Opcode op = 0;
  if (vornwire::DecodeMessage(*storage, &op, body)) return ErrPeerNotLauncher;
  *category = vornwire::Cat(op);
  *id = static_cast<uint8_t>(op);
  // `category`, `id` and `body` are already filled in when this fails, so callers must look at the
  // error first.
  if (*category != kCategory) return ErrPeerNotLauncher;
  return support::Error();
}

support::Error Client::dial(const support::Context& ctx, std::unique_ptr<Conn>* conn) const {
  std::unique_ptr<support::TcpConn> tcp;
  // `*conn` is assigned only after a successful dial.
  if (support::Error err = support::TcpConn::Dial(ctx, Addr, dialTimeout(), &tcp)) return err;
  *conn = std::make_unique<Conn>(std::move(tcp));
  return support::Error();
}

support::Error Client::request(const support::Context& ctx, vornwire::ByteView message, uint8_t wantID,
                               vornwire::Bytes* body) const {
  // Cleared up front, so `body` is empty after any failure below.
  body->clear();
  std::unique_ptr<Conn> conn;
  if (support::Error err = dial(ctx, &conn)) return support::Errorf("cannot reach %s: %w", Addr, err);
  // The connection closes when `conn` goes, on every way out.
  if (auto d = ctx.Deadline()) conn->tcp().SetDeadline(*d);
  Duration t = ioTimeout();
  if (support::Error err = WriteMessage(*conn, message, t)) return support::Errorf("send to %s: %w", Addr, err);
  vornwire::Bytes storage;
  uint8_t category = 0, id = 0;
  vornwire::ByteView reply;
  if (support::Error err = ReadMessage(*conn, t, &storage, &category, &id, &reply)) return err;
  // ReadMessage has already checked the category, so the id alone tells the expected reply from
  // another launcher message.
  if (id != wantID) return support::Errorf("%w: unexpected reply 6C/%02X", ErrPeerNotLauncher, id);
  // `reply` points into the local `storage`, so the bytes must be copied out before this function
  // returns.
  body->assign(reply.begin(), reply.end());
  return support::Error();
}

// The result is reset first, so a failed exchange leaves no values from an earlier call.
support::Error Client::Status(const support::Context& ctx, launchwire::Status* status) const {
  *status = launchwire::Status();
  vornwire::Bytes body;
  if (support::Error err = request(ctx, EncodeStatusRequest(), static_cast<uint8_t>(kStatusReply), &body)) return err;
  return DecodeStatusReply(body, status);
}

support::Error Client::Authenticate(const support::Context& ctx, std::string_view email, std::string_view account,
                                    std::string_view password, AuthReply* reply) const {
  *reply = AuthReply();
  vornwire::Bytes body;
  vornwire::Bytes message = EncodeAuthRequest(email, account, password);
  if (support::Error err = request(ctx, message, static_cast<uint8_t>(kAuthReply), &body)) return err;
  return DecodeAuthReply(body, reply);
}

}  // namespace launchwire
