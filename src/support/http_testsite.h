// The misbehaving update site that the HTTP and updater tests talk to
// (tools/testsite, program vorn-testsite). Every answer follows from the
// request path (the flaky files also from how often that path was asked
// for), so tests on both platforms and in parallel share one server.
//
//   /<kind>/<hex>/downloads/client/manifest.txt
//       kind "m": 200 with the bytes <hex> spells; "d": the same bytes, then
//       the connection drops before the declared length; "gz": the same bytes
//       gzipped, with "Content-Encoding: gzip" whatever the request accepts;
//       "404", "500": that status; "loop": a redirect to itself.
//   /<kind>/<hex>/downloads/client/<how>/<size>/<name...>
//       ok: 200 with TestFileBytes(name, size); text: the same as text/plain
//       (compressed when the client accepts it); gzip: the same gzipped, with
//       "Content-Encoding: gzip" whatever the client accepts; chunked: the
//       same without a length; wrong: other bytes of the same size; 404, 500: that status;
//       loop: a redirect to itself; redir: a redirect to ok/<size>/<name>;
//       drop: half the bytes, then the connection drops; slow: one byte every
//       100 ms; delay: ok after 300 ms; short1: one byte less than
//       declared, then the connection drops; extra1: one byte more on the
//       wire than declared; long1: one byte more, declared; flip1: one byte
//       flipped; endless: a chunked body that never ends; trickle: one byte
//       a second; stall: headers, then nothing.
//       f+<flag>+<flag>...: a flaky file that the site remembers by path.
//       Its content is TestFileBytes(name, size) up to a MiB, and that MiB
//       repeated beyond; the site answers Range requests itself. Flags:
//       cut<N>: the first N requests break off at<P> percent into the file
//       (default 50; a request that starts beyond that breaks at once);
//       after<K>: those N requests come after the first K; wrong<N>: the
//       first N requests send other bytes of the same size; refuse<N>: a
//       Range among the first N requests gets 416;
//       pct<N>: besides, N percent of all requests break off the same way;
//       busy<N>: the first N requests answer 503 with Retry-After: 1;
//       slow<MS>: a pause of MS milliseconds before each 64 KiB of body;
//       norange: Range is ignored (200, the whole file); badrange: 206 with
//       a Content-Range one byte off; r416: every Range gets 416; close:
//       "Connection: close" on every answer.
//   /sent/<name>: the body bytes the site sent so far for flaky files called
//   <name> ("*": for all of them).
//   kind "gen": <hex> is "<how>-<count>-<size>-<bigcount>-<bigsize>", a
//   manifest of <count> flaky files of <size> bytes (d<NN>/g<NNNN>.dat) and
//   <bigcount> of <bigsize> (big<N>.pak), served as <how> says ("f.pct5"
//   stands for "f+pct5").
//   kind "self": <hex> spells "<how>/<size>/<name>", a flaky file that
//   /<kind>/<hex>/downloads/launcher/ publishes as both launcher programs
//   (its manifest.txt lists them); the client manifest is empty.
//   kind "loop" redirects every request to itself; "million": a manifest of a
//   million lines naming launcher files; "junk": <hex> read as a decimal byte
//   count of junk lines without tabs; "junkline": as much junk without a line
//   end; "mstall": headers, then nothing; "mendless": well-formed lines
//   without an end, each naming a file of its own. The program's --close makes
//   every answer end its connection; --reset makes every connection it ends end
//   with a reset (RST), a body broken off included.
#ifndef SUPPORT_HTTP_TESTSITE_H_
#define SUPPORT_HTTP_TESTSITE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace support {

// Deterministic content of a test file.
inline std::string TestFileBytes(std::string_view name, size_t size) {
  uint64_t x = 1469598103934665603ull;
  for (unsigned char c : name) x = (x ^ c) * 1099511628211ull;
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

inline std::string TestSiteHex(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// "http://127.0.0.1:PORT" of a running test site, or "" when there is none
// (the tests that need one skip themselves). Defined by the unit tests.
std::string TestSiteURL();

}  // namespace support

#endif  // SUPPORT_HTTP_TESTSITE_H_
