/*
 * Turns the launcher port's requests and replies into bytes and back, for both client and server.
 * Encoders write the fields in wire order and let Message or Encode put the opcode in front; the
 * frame length is not added here. Decoders take the body after the opcode and read the same order,
 * so the two sides of a message must change together. Strings go through readString and
 * writeString, and decoding failures wrap ErrMalformedBody.
 */
#include "launchwire/launchwire.h"

#include "support/format.h"

namespace launchwire {

// Callers match these two with Is, not by text. The extern declarations in the header give the
// constants external linkage.
const support::Error ErrPeerNotLauncher = support::Error::New("launchwire: peer is not an Vorn launcher port");
const support::Error ErrMalformedBody = support::Error::New("launchwire: malformed message body");

namespace {

// The view borrows the text and must not outlive it.
vornwire::ByteView bytesOf(std::string_view s) {
  return vornwire::ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Only the reader's text goes into the message: the cause kept is ErrMalformedBody.
support::Error malformed(const char* field, const support::Error& err) {
  return support::Errorf("%w: %s: %v", ErrMalformedBody, field, err.message());
}

}  // namespace

// Reads a 16-bit byte count and then that many bytes. `s` is cleared first, so it is empty after a
// failure.
support::Error readString(vornwire::Reader& r, std::string* s) {
  s->clear();
  uint16_t n = 0;
  if (support::Error err = r.ReadUint16(&n)) return malformed("string length", err);
  // Checked before the bytes are read, so a count of 1025 is refused as too long even when the
  // body ends right after it.
  if (n > kMaxString) return support::Errorf("%w: string of %d bytes exceeds %d", ErrMalformedBody, n, kMaxString);
  vornwire::Bytes b;
  if (support::Error err = r.ReadBytes(n, &b)) {
    return support::Errorf("%w: string of %d bytes: %v", ErrMalformedBody, n, err.message());
  }
  s->assign(b.begin(), b.end());
  return support::Error();
}

void writeString(vornwire::Writer& w, std::string_view s) {
  // Cutting before the count is written keeps count and text in step and makes the 16-bit cast
  // lossless. The cut goes by bytes and can split a UTF-8 character.
  if (s.size() > kMaxString) s = s.substr(0, kMaxString);
  w.WriteUint16(static_cast<uint16_t>(s.size()));
  w.WriteBytes(bytesOf(s));
}

vornwire::Bytes EncodeStatusRequest() { return vornwire::Encode(kStatusRequest, {}); }

vornwire::Bytes EncodeAuthRequest(std::string_view email, std::string_view account, std::string_view password) {
  vornwire::Writer w = vornwire::NewWriter();
  writeString(w, email);
  writeString(w, account);
  writeString(w, password);
  return w.Message(kAuthRequest);
}

support::Error DecodeStatusReply(vornwire::ByteView body, Status* s) {
  *s = Status();
  vornwire::Reader r = vornwire::NewReader(body);
  if (support::Error err = r.ReadBool(&s->OK)) return malformed("ok", err);
  if (support::Error err = r.ReadUint16(&s->Protocol)) return malformed("protocol", err);
  // The list order is the wire order; swapping two entries would still decode, but into the wrong
  // fields.
  for (std::string* field : {&s->Game, &s->DisplayName, &s->Version, &s->Commit, &s->BuildTime}) {
    if (support::Error err = readString(r, field)) return err;
  }
  uint16_t v = 0;
  if (support::Error err = r.ReadUint16(&v)) return malformed("players", err);
  s->Players = v;
  if (support::Error err = r.ReadUint16(&v)) return malformed("max sessions", err);
  s->MaxSessions = v;
  // Bytes left after the last field are ignored, so a longer reply still decodes.
  return support::Error();
}

support::Error DecodeAuthReply(vornwire::ByteView body, AuthReply* a) {
  *a = AuthReply();
  vornwire::Reader r = vornwire::NewReader(body);
  if (support::Error err = r.ReadBool(&a->OK)) return malformed("ok", err);
  if (support::Error err = r.ReadUint32(&a->AccountID)) return malformed("account id", err);
  if (support::Error err = readString(r, &a->Label)) return err;
  return readString(r, &a->Reason);
}

vornwire::Bytes EncodeStatusReply(const Status& s) {
  vornwire::Writer w = vornwire::NewWriter();
  w.WriteUint8(s.OK ? 1 : 0);
  w.WriteUint16(s.Protocol);
  for (const std::string* field : {&s.Game, &s.DisplayName, &s.Version, &s.Commit, &s.BuildTime}) {
    writeString(w, *field);
  }
  // Both numbers travel as 16 bits, so they come back unchanged only from 0 to 65535.
  w.WriteUint16(static_cast<uint16_t>(s.Players));
  w.WriteUint16(static_cast<uint16_t>(s.MaxSessions));
  return w.Message(kStatusReply);
}

vornwire::Bytes EncodeAuthReply(const AuthReply& a) {
  vornwire::Writer w = vornwire::NewWriter();
  w.WriteUint8(a.OK ? 1 : 0);
  w.WriteUint32(a.AccountID);
  writeString(w, a.Label);
  writeString(w, a.Reason);
  return w.Message(kAuthReply);
}

// `body` must start after the opcode. Decoding stops at the first bad string, and the outputs
// after it keep what they held before.
support::Error DecodeAuthRequest(vornwire::ByteView body, std::string* email, std::string* account,
                                 std::string* password) {
  vornwire::Reader r = vornwire::NewReader(body);
  for (std::string* field : {email, account, password}) {
    if (support::Error err = readString(r, field)) return err;
  }
  return support::Error();
}

}  // namespace launchwire
