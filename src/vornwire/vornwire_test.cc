/*
 * Exercises the wire layer from frames down to single fields, with MemStream standing in for the
 * connection. The framer tests check the bytes, the error and how much of the stream was used,
 * since a wrong count would put the next frame out of step. The message, reader and writer tests
 * then work on plain buffers, with no stream involved.
 */
#include <gtest/gtest.h>

#include "vornwire/decode.h"
#include "vornwire/framer.h"
#include "vornwire/memstream.h"
#include "vornwire/reader.h"
#include "vornwire/writer.h"

namespace vornwire {
namespace {

// Lets the tables list bytes as plain ints, which a braced list of uint8_t would refuse for
// non-constant values.
Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}

TEST(Framer, ReadMessage) {
  struct Case {
    const char* name;
    Bytes in;
    int64_t limit;
    Bytes want;       // message, when no error
    std::string err;  // expected error text
    size_t consumed;  // bytes taken from the stream
  };
  // A whole frame, not just a message: its length field and 4094 message bytes add up to exactly
  // the limit.
  Bytes big(4096, 0xAB);
  big[0] = 0x00;
  big[1] = 0x10;  // m_wSize 4096
  Bytes wantBig(big.begin() + 2, big.end());
  Case cases[] = {
      {"opcode only", B({0x04, 0x00, 0x6C, 0x01, 0x99}), 4096, B({0x6C, 0x01}), "", 4},
      {"body", B({0x06, 0x00, 0x6C, 0x02, 0x01, 0x02}), 4096, B({0x6C, 0x02, 0x01, 0x02}), "", 6},
      {"size 0", B({0x00, 0x00, 0x6C, 0x01}), 4096, {}, "vornwire: bad m_wSize 0 (smaller than the header)", 4},
      {"size 3", B({0x03, 0x00, 0x6C, 0x01}), 4096, {}, "vornwire: bad m_wSize 3 (smaller than the header)", 4},
      {"size at limit", big, 4096, wantBig, "", 4096},
      {"size over limit",
       B({0x01, 0x10, 0x6C, 0x02, 0x00, 0x00}),
       4096,
       {},
       "vornwire: message too large: m_wSize 4097 exceeds max 4096",
       4},
      {"default limit",
       B({0x01, 0x20, 0x6C, 0x02}),
       0,
       {},
       "vornwire: message too large: m_wSize 8193 exceeds max 8192",
       4},
      {"negative limit",
       B({0x01, 0x20, 0x6C, 0x02}),
       -5,
       {},
       "vornwire: message too large: m_wSize 8193 exceeds max 8192",
       4},
      {"empty stream", {}, 4096, {}, "end of stream", 0},
      {"header cut", B({0x06, 0x00, 0x6C}), 4096, {}, "unexpected end of stream", 3},
      {"body cut", B({0x08, 0x00, 0x6C, 0x02, 0x01}), 4096, {}, "unexpected end of stream", 5},
  };
  for (const Case& c : cases) {
    // Each case runs twice, once with reads as large as asked for and once with a single byte per
    // read, which forces ReadFull to loop. The results must not differ.
    for (size_t chunk : {SIZE_MAX, size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + (chunk == 1 ? " (byte by byte)" : ""));
      MemStream s(c.in, chunk);
      Bytes msg;
      support::Error err = Framer{c.limit}.ReadMessage(s, &msg);
      EXPECT_EQ(err.message(), c.err);
      if (c.err.empty()) {
        EXPECT_EQ(msg, c.want);
      }
      // Checked on failures too: a refused size costs the 4 header bytes and no more, and the
      // extra 0x99 after the first case's frame stays in the stream.
      EXPECT_EQ(s.consumed(), c.consumed);
    }
  }
}

TEST(Framer, ErrorIdentity) {
  Bytes msg;
  MemStream over(B({0x01, 0x10, 0x6C, 0x02}));
  // The size error wraps its sentinel in a longer text, so it is matched with Is; the stream's
  // errors come back unchanged and compare equal.
  EXPECT_TRUE(Framer{4096}.ReadMessage(over, &msg).Is(ErrMessageTooLarge));
  MemStream empty(Bytes{});
  EXPECT_TRUE(Framer{}.ReadMessage(empty, &msg) == ErrEOF);
  MemStream cut(B({0x05}));
  EXPECT_TRUE(Framer{}.ReadMessage(cut, &msg) == ErrUnexpectedEOF);
}

TEST(Framer, WriteMessage) {
  struct Case {
    const char* name;
    size_t len;
    int64_t limit;
    std::string err;
  };
  // Lengths here exclude the 2-byte size field. With a limit of 4096, 4094 bytes make a frame of
  // 4096 and pass, while 4095 make 4097 and fail. Likewise 65533 bytes reach 65535, the most the
  // field can hold, whatever the limit.
  Case cases[] = {
      {"empty", 0, 4096, "vornwire: payload shorter than the 2 opcode bytes"},
      {"one byte", 1, 4096, "vornwire: payload shorter than the 2 opcode bytes"},
      {"opcode only", 2, 4096, ""},
      {"at limit", 4094, 4096, ""},
      {"over limit", 4095, 4096, "vornwire: message too large: 4095 bytes"},
      {"16-bit edge", 65533, 100000, ""},
      {"over 16 bits", 65534, 100000, "vornwire: message too large: 65534 bytes"},
      {"default limit", 8191, 0, "vornwire: message too large: 8191 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes msg(c.len, 0x5A);
    MemStream s(Bytes{});
    support::Error err = Framer{c.limit}.WriteMessage(s, msg);
    EXPECT_EQ(err.message(), c.err);
    // Both refusals come before the stream is touched, so the connection holds no partial frame.
    if (!c.err.empty()) {
      EXPECT_EQ(s.writes(), 0) << "nothing may be written for a refused message";
      if (c.len < 2) {
        EXPECT_TRUE(err == ErrPayloadShort);
      } else {
        EXPECT_TRUE(err.Is(ErrMessageTooLarge));
      }
      continue;
    }
    ASSERT_EQ(s.writes(), 1) << "a frame goes out in one write";
    const Bytes& w = s.written();
    ASSERT_EQ(w.size(), c.len + 2);
    EXPECT_EQ(w[0] | w[1] << 8, static_cast<int>(c.len + 2));
    EXPECT_TRUE(std::equal(msg.begin(), msg.end(), w.begin() + 2));
  }
}

// The caller gets the stream's own error, not a wrapped one.
TEST(Framer, WriteErrorPassesThrough) {
  support::Error boom = support::Error::New("boom");
  MemStream s(Bytes{});
  s.failWrites(boom);
  EXPECT_TRUE(Framer{}.WriteMessage(s, B({0x6C, 0x01})) == boom);
}

TEST(Framer, RoundTrip) {
  Bytes msg = Encode(0x6C04, B({1, 2, 3}));
  MemStream out(Bytes{});
  ASSERT_FALSE(Framer{4096}.WriteMessage(out, msg));
  // Reads back exactly the bytes the first stream collected, so both directions must agree on the
  // layout.
  MemStream in(out.written());
  Bytes got;
  ASSERT_FALSE(Framer{4096}.ReadMessage(in, &got));
  EXPECT_EQ(got, msg);
}

TEST(Message, EncodeDecode) {
  Bytes m = Encode(0x6C01, {});
  EXPECT_EQ(m, B({0x6C, 0x01}));
  // Starts non-zero so that a decode which leaves it alone is noticed.
  Opcode op = 1;
  ByteView body;
  ASSERT_FALSE(DecodeMessage(m, &op, &body));
  EXPECT_EQ(op, 0x6C01);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(Cat(op), 0x6C);

  Bytes withBody = Encode(0x1234, B({9, 8}));
  ASSERT_FALSE(DecodeMessage(withBody, &op, &body));
  EXPECT_EQ(op, 0x1234);
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(body.data(), withBody.data() + 2) << "the body is a view, not a copy";

  // On entry op and body still hold the previous message's values, so these checks show that a
  // failed decode resets both.
  for (Bytes shortMsg : {Bytes{}, B({0x6C})}) {
    SCOPED_TRACE(shortMsg.size());
    EXPECT_TRUE(DecodeMessage(shortMsg, &op, &body) == ErrFrameShort);
    EXPECT_EQ(op, 0);
    EXPECT_TRUE(body.empty());
  }
}

TEST(Reader, Fields) {
  Bytes body = B({0x02, 0x00, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 'a', 'b', 0x7F});
  Reader r = NewReader(body);
  // Each flag starts as the opposite of what the body holds, so a read that writes nothing fails
  // the test.
  bool t = false, f = true;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  Bytes bytes;
  ASSERT_FALSE(r.ReadBool(&t));
  ASSERT_FALSE(r.ReadBool(&f));
  ASSERT_FALSE(r.ReadUint16(&u16));
  ASSERT_FALSE(r.ReadUint32(&u32));
  ASSERT_FALSE(r.ReadBytes(2, &bytes));
  EXPECT_TRUE(t) << "any non-zero byte is true";
  EXPECT_FALSE(f);
  EXPECT_EQ(u16, 0x1234);
  EXPECT_EQ(u32, 0x12345678u);
  EXPECT_EQ(bytes, B({'a', 'b'}));
  bytes[0] = 'z';
  EXPECT_EQ(body[8], 'a') << "ReadBytes copies";

  // One byte left: the wider reads fail and leave the position alone.
  EXPECT_TRUE(r.ReadUint16(&u16) == ErrBufferTooShort);
  // It held 0x1234 from the earlier read, so the zero shows that a failed read clears its output.
  EXPECT_EQ(u16, 0);
  EXPECT_TRUE(r.ReadUint32(&u32) == ErrBufferTooShort);
  EXPECT_TRUE(r.ReadBytes(2, &bytes) == ErrBufferTooShort);
  uint8_t last = 0;
  ASSERT_FALSE(r.ReadUint8(&last));
  EXPECT_EQ(last, 0x7F);
  EXPECT_TRUE(r.ReadUint8(&last) == ErrBufferTooShort);
  EXPECT_TRUE(r.ReadBool(&t) == ErrBufferTooShort);
  // The body is used up by now, yet a read of zero bytes still succeeds.
  EXPECT_FALSE(r.ReadBytes(0, &bytes));
}

TEST(Writer, Message) {
  Writer w = NewWriter();
  w.WriteUint16(0x0102);
  w.WriteBytes(B({0xAA}));
  // The opcode is given last but comes first in the result, high byte first, while the 16-bit
  // field 0x0102 is stored low byte first as 02 01.
  EXPECT_EQ(w.Message(0x6C03), B({0x6C, 0x03, 0x02, 0x01, 0xAA}));
  EXPECT_EQ(NewWriter().Message(0x6C01), B({0x6C, 0x01}));
}

}  // namespace
}  // namespace vornwire
