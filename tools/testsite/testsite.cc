#include "testsite.h"

#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "serve.h"
#include "support/format.h"
#include "support/http_testsite.h"
#include "xxhash.h"

namespace testsite {
namespace {

constexpr const char* kClient = "/downloads/client/";
constexpr const char* kLauncher = "/downloads/launcher/";

std::string unhex(const std::string& hex) {
  std::string out;
  auto val = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(val(hex[i]) << 4 | val(hex[i + 1]));
  return out;
}

std::vector<std::string> split(const std::string& s, char sep, size_t max) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (parts.size() + 1 < max) {
    size_t end = s.find(sep, start);
    if (end == std::string::npos) break;
    parts.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  parts.push_back(s.substr(start));
  return parts;
}

constexpr size_t kJunkBlock = 64 * 1024;

// Block `index` of a deterministic stream of junk: random bytes without tabs,
// so no line can ever form a manifest entry; `lines` keeps line ends in it,
// otherwise there are none.
std::string junkBlock(size_t index, bool lines) {
  std::string b = support::TestFileBytes("junk" + std::to_string(index), kJunkBlock);
  for (char& c : b) {
    if (c == '\t' || (!lines && c == '\n')) c = ' ';
  }
  return b;
}

// Waits up to `d`, ending early once the peer has gone.
void sleepWhileConnected(httplib::DataSink& sink, std::chrono::milliseconds d) {
  for (auto end = std::chrono::steady_clock::now() + d; std::chrono::steady_clock::now() < end;) {
    if (!sink.is_writable()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Headers that promise `size` bytes, then silence until the peer gives up.
void stall(httplib::Response& res, size_t size) {
  res.set_content_provider(size, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
    while (sink.is_writable()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return false;
  });
}

// A million well-formed lines, each naming a launcher file in a folder of its
// own: all of them are checked and skipped.
const std::string& millionLines() {
  static const std::string text = [] {
    std::string t;
    t.reserve(48u << 20);
    char line[96];
    for (int i = 0; i < 1000000; ++i) {
      int n = std::snprintf(line, sizeof line, "%016x\td/%d/%s\t1\n", static_cast<unsigned>(i), i,
                            i % 2 ? "launcher.ini" : "DefaultSet.tmp");
      t.append(line, static_cast<size_t>(n));
    }
    return t;
  }();
  return text;
}

// Streams `total` bytes of junk without holding them.
void junk(httplib::Response& res, size_t total, bool lines) {
  res.set_content_provider(total, "text/plain", [total, lines](size_t offset, size_t, httplib::DataSink& sink) {
    std::string b = junkBlock(offset / kJunkBlock, lines);
    size_t n = std::min(b.size(), total - offset);
    return sink.write(b.data(), n);
  });
}

// `body` in gzip, sent with "Content-Encoding: gzip" whatever the request
// accepts, as a misconfigured server or CDN does.
void gzipped(httplib::Response& res, const std::string& body) {
  std::string packed;
  httplib::detail::gzip_compressor().compress(body.data(), body.size(), true, [&](const char* data, size_t n) {
    packed.append(data, n);
    return true;
  });
  res.set_header("Content-Encoding", "gzip");
  res.set_content(packed, "application/octet-stream");
}

// Sends `body` but declares `declared` bytes, so the connection drops early.
void dropAfter(httplib::Response& res, std::string body, size_t declared) {
  res.set_content_provider(declared, "application/octet-stream",
                           [body](size_t offset, size_t, httplib::DataSink& sink) {
                             if (offset < body.size()) {
                               sink.write(body.data() + offset, body.size() - offset);
                               return true;
                             }
                             return false;
                           });
}

// What the flaky files remember between requests: how often each path was
// asked for, how many body bytes went out under each file name, and the
// generated manifests (hashing their large files takes the site a while).
struct memory {
  std::mutex mu;
  std::map<std::string, int> requests;
  std::map<std::string, std::shared_ptr<std::atomic<int64_t>>> sent;
  std::map<std::string, std::string> manifests;

  int count(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu);
    return requests[path]++;
  }
  std::shared_ptr<std::atomic<int64_t>> counter(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu);
    auto& c = sent[name];
    if (!c) c = std::make_shared<std::atomic<int64_t>>(0);
    return c;
  }
};

memory& state() {
  static memory* m = new memory();
  return *m;
}

constexpr size_t kFlakyBlock = 1 << 20;

// The flags of a flaky file, "f+flag+flag...": see support/http_testsite.h.
struct flakyFlags {
  int cut = 0;         // the first `cut` requests break off
  int after = 0;       // ... counted after this many requests
  int atPercent = 50;  // where a broken body ends, in percent of the file
  int pct = 0;         // besides, this percentage of all requests breaks off
  int busy = 0;        // the first `busy` requests answer 503 with Retry-After: 1
  int slow = 0;        // milliseconds of pause before each 64 KiB of body
  int wrong = 0;       // the first `wrong` requests send other bytes of the same size
  int refuse = 0;      // a Range among the first `refuse` requests gets 416
  bool norange = false, badrange = false, r416 = false, close = false;
};

flakyFlags parseFlags(const std::string& how) {
  flakyFlags f;
  for (const std::string& flag : split(how, '+', 64)) {
    auto num = [&](const char* prefix, int* out) {
      size_t n = std::string(prefix).size();
      if (flag.compare(0, n, prefix) != 0 || flag.size() == n) return false;
      *out = std::stoi(flag.substr(n));
      return true;
    };
    if (num("cut", &f.cut) || num("after", &f.after) || num("at", &f.atPercent) || num("pct", &f.pct) ||
        num("busy", &f.busy) || num("slow", &f.slow) || num("wrong", &f.wrong) || num("refuse", &f.refuse)) {
      continue;
    }
    f.norange |= flag == "norange";
    f.badrange |= flag == "badrange";
    f.r416 |= flag == "r416";
    f.close |= flag == "close";
  }
  return f;
}

// A file of any size without holding it: TestFileBytes of its first MiB,
// repeated. Sizes up to a MiB are TestFileBytes exactly. Ranges, breaks and
// the bytes sent are the site's own doing, never the server library's.
void flaky(const httplib::Request& req, httplib::Response& res, const std::string& how, size_t size,
           const std::string& name) {
  flakyFlags f = parseFlags(how);
  int n = state().count(req.path);
  // The library would otherwise answer ranges by itself.
  size_t from = 0, last = size ? size - 1 : 0;
  bool ranged = false;
  if (!req.ranges.empty()) {
    ranged = req.ranges.size() == 1 && req.ranges[0].first >= 0;
    if (ranged) {
      from = static_cast<size_t>(req.ranges[0].first);
      if (req.ranges[0].second >= 0) last = std::min(last, static_cast<size_t>(req.ranges[0].second));
    }
    const_cast<httplib::Request&>(req).ranges.clear();
  }
  if (f.close) res.set_header("Connection", "close");
  if (n < f.busy) {
    res.status = 503;
    res.set_header("Retry-After", "1");
    res.set_content("busy\n", "text/plain");
    return;
  }
  static thread_local std::mt19937 rng{std::random_device()()};
  bool cut = (n >= f.after && n < f.after + f.cut) || (f.pct > 0 && static_cast<int>(rng() % 100) < f.pct);
  if (ranged && !f.norange) {
    if (f.r416 || n < f.refuse || from >= size || last < from) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    res.status = 206;
    size_t claimed = f.badrange ? from + 1 : from;
    res.set_header("Content-Range",
                   "bytes " + std::to_string(claimed) + "-" + std::to_string(last) + "/" + std::to_string(size));
  } else {
    from = 0;
    last = size ? size - 1 : 0;
    res.status = 200;
  }
  // A broken body ends at atPercent of the file; one that starts beyond
  // that breaks before its first byte.
  size_t stop = size ? last + 1 : 0;  // one past the last byte of this answer
  size_t end = stop;
  if (cut) end = std::min(stop, std::max(from, size * static_cast<size_t>(f.atPercent) / 100));
  auto block = std::make_shared<std::string>(
      support::TestFileBytes(n < f.wrong ? name + "#wrong" : name, std::min(size, kFlakyBlock)));
  auto sent = state().counter(name);
  auto pause = std::chrono::milliseconds(f.slow);
  res.set_content_provider(stop - from, "application/octet-stream",
                           [block, sent, from, end, pause](size_t offset, size_t, httplib::DataSink& sink) {
                             size_t at = from + offset;
                             if (at >= end) return false;  // the connection drops here
                             if (pause.count() > 0) sleepWhileConnected(sink, pause);
                             size_t in = at % block->size();
                             size_t n = std::min({block->size() - in, end - at, size_t{64 * 1024}});
                             if (!sink.write(block->data() + in, n)) return false;
                             *sent += static_cast<int64_t>(n);
                             return true;
                           });
}

// The digest of a flaky file's content (its first MiB, repeated).
std::string flakyDigest(const std::string& name, size_t size) {
  std::string block = support::TestFileBytes(name, std::min(size, kFlakyBlock));
  XXH64_state_t st;
  XXH64_reset(&st, 0);
  for (size_t at = 0; at < size;) {
    size_t n = std::min(block.size(), size - at);
    XXH64_update(&st, block.data(), n);
    at += n;
  }
  return support::Sprintf("%016x", static_cast<uint64_t>(XXH64_digest(&st)));
}

// "<how>-<count>-<size>-<bigcount>-<bigsize>": a manifest of `count` flaky
// files of `size` bytes in 40 folders and `bigcount` of `bigsize`, all
// served the way <how> ("f+..." with "." for "+") says.
std::string makeManifest(const std::string& shape) {
  std::vector<std::string> p = split(shape, '-', 5);
  if (p.size() != 5) return "";
  std::string how = p[0];
  std::replace(how.begin(), how.end(), '.', '+');
  size_t count = std::stoull(p[1]), size = std::stoull(p[2]), big = std::stoull(p[3]), bigSize = std::stoull(p[4]);
  std::vector<std::pair<std::string, size_t>> files;
  for (size_t i = 0; i < count; ++i) files.emplace_back(support::Sprintf("d%02d/g%04d.dat", i % 40, i), size);
  for (size_t i = 0; i < big; ++i) files.emplace_back(support::Sprintf("big%d.pak", i), bigSize);
  std::string text;
  for (const auto& [name, n] : files) {
    text += support::Sprintf("%s\t%s/%d/%s\t%d\n", flakyDigest(name, n), how, n, name, n);
  }
  return text;
}

// makeManifest's text, made once per shape: timed runs measure the client, not the site.
std::string generatedManifest(const std::string& shape) {
  memory& m = state();
  {
    std::lock_guard<std::mutex> lock(m.mu);
    if (auto it = m.manifests.find(shape); it != m.manifests.end()) return it->second;
  }
  std::string text = makeManifest(shape);
  std::lock_guard<std::mutex> lock(m.mu);
  return m.manifests.emplace(shape, std::move(text)).first->second;
}

void file(const httplib::Request& req, httplib::Response& res, const std::string& rel) {
  // <how>/<size>/<name...>
  std::vector<std::string> p = split(rel, '/', 3);
  if (p.size() < 3) {
    res.status = 404;
    return;
  }
  const std::string& how = p[0];
  size_t size = static_cast<size_t>(std::stoull(p[1]));
  const std::string& name = p[2];
  if (how.rfind("f+", 0) == 0) {
    flaky(req, res, how, size, name);
  } else if (how == "late404") {
    // Late enough for small files beside it to finish on a busy machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.status = 404;
  } else if (how == "404" || how == "500") {
    res.status = std::stoi(how);
    res.set_content("no such file\n", "text/plain");
  } else if (how == "loop") {
    res.set_redirect(req.path);
  } else if (how == "redir") {
    res.set_redirect(req.path.substr(0, req.path.size() - rel.size()) + "ok/" + p[1] + "/" + name);
  } else if (how == "drop") {
    std::string body = support::TestFileBytes(name, size);
    dropAfter(res, body.substr(0, size / 2), size);
  } else if (how == "slow") {
    res.set_content_provider(
        size, "application/octet-stream",
        [body = support::TestFileBytes(name, size)](size_t offset, size_t, httplib::DataSink& sink) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          return sink.is_writable() && sink.write(body.data() + offset, 1);
        });
  } else if (how == "chunked") {
    res.set_chunked_content_provider("application/octet-stream", [body = support::TestFileBytes(name, size)](
                                                                     size_t offset, httplib::DataSink& sink) {
      if (offset >= body.size()) {
        sink.done();
        return true;
      }
      size_t n = std::min<size_t>(body.size() - offset, 1000);
      return sink.write(body.data() + offset, n);
    });
  } else if (how == "short1") {
    dropAfter(res, support::TestFileBytes(name, size).substr(0, size ? size - 1 : 0), size);
  } else if (how == "extra1") {
    // Declares `size` bytes but puts one more on the wire, where the next
    // response on a reused connection would begin.
    res.set_content_provider(
        size, "application/octet-stream",
        [body = support::TestFileBytes(name, size) + "X"](size_t, size_t, httplib::DataSink& sink) {
          return sink.write(body.data(), body.size());
        });
  } else if (how == "long1") {
    res.set_content(support::TestFileBytes(name, size) + "X", "application/octet-stream");
  } else if (how == "flip1") {
    std::string body = support::TestFileBytes(name, size);
    if (!body.empty()) body[body.size() / 2] ^= 0x01;
    res.set_content(body, "application/octet-stream");
  } else if (how == "endless") {
    res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
      // Paced so that a test's short deadline, not the disk, ends it.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return sink.is_writable() && sink.write(junkBlock(offset / kJunkBlock, false).data(), kJunkBlock);
    });
  } else if (how == "trickle") {
    res.set_content_provider(
        size, "application/octet-stream",
        [body = support::TestFileBytes(name, size)](size_t offset, size_t, httplib::DataSink& sink) {
          if (offset > 0) sleepWhileConnected(sink, std::chrono::seconds(1));
          return sink.is_writable() && sink.write(body.data() + offset, 1);
        });
  } else if (how == "stall") {
    stall(res, size);
  } else if (how == "wrong") {
    res.set_content(support::TestFileBytes(name + "#wrong", size), "application/octet-stream");
  } else if (how == "text") {
    res.set_content(support::TestFileBytes(name, size), "text/plain");
  } else if (how == "gzip") {
    gzipped(res, support::TestFileBytes(name, size));
  } else if (how == "ok" || how == "delay") {
    if (how == "delay") std::this_thread::sleep_for(std::chrono::milliseconds(300));
    res.set_content(support::TestFileBytes(name, size), "application/octet-stream");
  } else {
    res.status = 404;
  }
}

// Kind "self": <hex> spells "<how>/<size>/<name>", a flaky file published as
// both launcher programs; the client manifest is empty.
void launcher(const httplib::Request& req, httplib::Response& res, const std::string& file, const std::string& rel) {
  std::vector<std::string> p = split(file, '/', 3);
  if (p.size() < 3) {
    res.status = 404;
    return;
  }
  size_t size = static_cast<size_t>(std::stoull(p[1]));
  if (rel != "manifest.txt") return flaky(req, res, p[0], size, p[2]);
  std::string digest = flakyDigest(p[2], size);
  res.set_content(support::Sprintf("%s\trevevuveduvo\t%d\n%s\trevevuveduvo.exe\t%d\n", digest, size, digest, size),
                  "text/plain");
}

void handle(const httplib::Request& req, httplib::Response& res) {
  if (req.path.rfind("/sent/", 0) == 0) {
    std::string name = req.path.substr(6);
    int64_t sent = 0;
    if (name == "*") {
      std::lock_guard<std::mutex> lock(state().mu);
      for (const auto& [_, c] : state().sent) sent += c->load();
    } else {
      sent = state().counter(name)->load();
    }
    res.set_content(std::to_string(sent) + "\n", "text/plain");
    return;
  }
  // /<kind>/<hex>/downloads/client/<rest>
  std::vector<std::string> p = split(req.path.substr(1), '/', 3);
  if (!p.empty() && p[0] == "loop") return res.set_redirect(req.path);
  if (p.size() == 3 && p[0] == "self" && p[2].rfind(kLauncher + 1, 0) == 0) {
    return launcher(req, res, unhex(p[1]), p[2].substr(std::string(kLauncher).size() - 1));
  }
  if (p.size() < 3 || p[2].rfind(kClient + 1, 0) != 0) {
    res.status = 404;
    return;
  }
  const std::string& kind = p[0];
  std::string rel = p[2].substr(std::string(kClient).size() - 1);
  if (rel != "manifest.txt") return file(req, res, rel);
  if (kind == "404" || kind == "500") {
    res.status = std::stoi(kind);
    res.set_content("no manifest here\n", "text/plain");
  } else if (kind == "gen") {
    res.set_content(generatedManifest(p[1]), "application/octet-stream");
  } else if (kind == "million") {
    // Not text: compressing 40 MB on the fly would take the site, not the launcher, minutes.
    res.set_content(millionLines(), "application/octet-stream");
  } else if (kind == "junk" || kind == "junkline") {
    junk(res, static_cast<size_t>(std::stoull(p[1])), kind == "junk");
  } else if (kind == "self") {
    res.set_content("", "text/plain");
  } else if (kind == "mstall") {
    stall(res, 1000);
  } else if (kind == "mendless") {
    // Well-formed lines that never end, each a file of its own.
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      std::string block;
      for (size_t i = offset / 32; block.size() < kJunkBlock; ++i) {
        char line[64];
        int n = std::snprintf(line, sizeof line, "%016zx\td/%zu\t1\n", i, i);
        block.append(line, static_cast<size_t>(n));
      }
      return sink.is_writable() && sink.write(block.data(), block.size());
    });
  } else if (kind == "d") {
    std::string text = unhex(p[1]);
    dropAfter(res, text, text.size() + 1000);
  } else if (kind == "gz") {
    gzipped(res, unhex(p[1]));
  } else {
    res.set_content(unhex(p[1]), "text/plain");
  }
}

}  // namespace

bool Start(const std::string& host, uint16_t* port, std::string* error, bool closeEach, bool resetEach) {
  signal(SIGPIPE, SIG_IGN);
  auto* svr = new httplib::Server();  // lives as long as the process
  svr->new_task_queue = [] { return new httplib::ThreadPool(64); };
  if (resetEach) {
    // Accepted sockets inherit the listener's linger setting: every
    // connection the site ends, it ends with a reset.
    svr->set_socket_options([](socket_t sock) {
      httplib::default_socket_options(sock);
      linger abort{1, 0};
      setsockopt(sock, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    });
  }
  svr->set_keep_alive_max_count(closeEach ? 1 : 100000);
  svr->set_tcp_nodelay(true);
  svr->Get(R"(/.*)", handle);
  return serve::InBackground(svr, host, port, error);
}

}  // namespace testsite
