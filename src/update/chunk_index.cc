#include "update/chunk_index.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

#include "support/format.h"

namespace update {

const support::Error ErrBadChunkIndex = support::Error::New("bad chunk index");

namespace {

constexpr char kMagic[8] = {'\x89', 'V', 'C', 'X', '\r', '\n', '\x1a', '\n'};

void put32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}
void put64(std::string* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}
void put64be(std::string* out, uint64_t v) {
  for (int i = 7; i >= 0; --i) out->push_back(static_cast<char>(v >> (8 * i)));
}
uint32_t get32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint64_t get64(const uint8_t* p) { return uint64_t{get32(p)} | uint64_t{get32(p + 4)} << 32; }
uint64_t get64be(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

std::string hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

// The most chunks a file of `size` bytes can be cut into.
uint64_t maxChunks(uint64_t size, const ChunkParams& params) {
  return size == 0 ? 0 : std::min(size / params.min + 1, kMaxChunkIndexChunks);
}

}  // namespace

std::string ChunkIndexName(std::string_view sha256Hex) { return std::string(sha256Hex) + ".idx"; }

uint64_t MaxChunkIndexBytes(uint64_t fileSize, const ChunkParams& params) {
  return kChunkIndexHeaderSize + maxChunks(fileSize, params) * kChunkIndexEntrySize + kChunkIndexTrailerSize;
}

std::string EncodeChunkIndex(const ChunkIndex& index) {
  std::string out(kMagic, sizeof kMagic);
  out.reserve(kChunkIndexHeaderSize + index.count() * kChunkIndexEntrySize + kChunkIndexTrailerSize);
  put32(&out, kChunkIndexVersion);
  put32(&out, index.params.min);
  put32(&out, index.params.avg);
  put32(&out, index.params.max);
  put64(&out, index.fileSize);
  put64(&out, index.count());
  out.append(reinterpret_cast<const char*>(index.sha256.data()), index.sha256.size());
  for (size_t i = 0; i < index.count(); ++i) {
    put32(&out, index.lengths[i]);
    put64be(&out, index.hashes[i].hi);
    put64be(&out, index.hashes[i].lo);
  }
  put64(&out, XXH3_64bits(out.data(), out.size()));
  return out;
}

struct ChunkIndexParser::HashState {
  XXH3_state_t xxh;
};

ChunkIndexParser::ChunkIndexParser(uint64_t fileSize, std::string sha256Hex, const ChunkParams& params)
    : fileSize_(fileSize), sha256Hex_(std::move(sha256Hex)), params_(params), state_(std::make_unique<HashState>()) {
  XXH3_64bits_reset(&state_->xxh);
}

ChunkIndexParser::~ChunkIndexParser() = default;

support::Error ChunkIndexParser::fail(const std::string& why) {
  error_ = support::Error::Wrap("chunk index: " + why, ErrBadChunkIndex);
  index_ = ChunkIndex();
  pending_.clear();
  return error_;
}

support::Error ChunkIndexParser::header(const uint8_t* p) {
  if (std::memcmp(p, kMagic, sizeof kMagic) != 0) return fail("not a chunk index");
  uint32_t version = get32(p + 8);
  if (version != kChunkIndexVersion) return fail(support::Sprintf("format version %d is not known", version));
  ChunkParams params{get32(p + 12), get32(p + 16), get32(p + 20)};
  if (params != params_ || !ValidChunkParams(params)) {
    return fail(support::Sprintf("chunk sizes %d/%d/%d are not the ones this launcher uses (%d/%d/%d)", params.min,
                                 params.avg, params.max, params_.min, params_.avg, params_.max));
  }
  uint64_t size = get64(p + 24);
  if (size != fileSize_) return fail(support::Sprintf("it is of a file of %d bytes, not %d", size, fileSize_));
  count_ = get64(p + 32);
  uint64_t most = maxChunks(size, params);
  if (count_ > most) {
    return fail(support::Sprintf("%d chunks, more than a file of %d bytes can have (at most %d)", count_, size, most));
  }
  if (count_ < size / params.max + (size % params.max != 0)) {
    return fail(support::Sprintf("%d chunks cannot hold %d bytes", count_, size));
  }
  std::string sha = hex(p + 40, 32);
  if (!sha256Hex_.empty() && sha != sha256Hex_) return fail("it belongs to another file (SHA-256 " + sha + ")");
  index_.params = params;
  index_.fileSize = size;
  std::memcpy(index_.sha256.data(), p + 40, 32);
  index_.lengths.reserve(count_);
  index_.hashes.reserve(count_);
  return support::Error();
}

support::Error ChunkIndexParser::entry(const uint8_t* p) {
  uint32_t length = get32(p);
  size_t n = index_.lengths.size();
  bool last = n + 1 == count_;
  if (length == 0 || length > params_.max || (!last && length < params_.min)) {
    return fail(support::Sprintf("chunk %d is %d bytes, outside the sizes %d to %d", n + 1, length,
                                 last ? 1 : params_.min, params_.max));
  }
  sum_ += length;
  if (sum_ > fileSize_) return fail(support::Sprintf("its chunks hold more than the file's %d bytes", fileSize_));
  if (last && sum_ != fileSize_) {
    return fail(support::Sprintf("its chunks hold %d bytes, not the file's %d", sum_, fileSize_));
  }
  index_.lengths.push_back(length);
  index_.hashes.push_back({get64be(p + 4), get64be(p + 12)});
  return support::Error();
}

support::Error ChunkIndexParser::Feed(std::string_view bytes) {
  if (error_) return error_;
  while (!bytes.empty()) {
    bool inHeader = read_ < kChunkIndexHeaderSize;
    size_t unit;
    if (inHeader) {
      unit = kChunkIndexHeaderSize;
    } else if (index_.lengths.size() < count_) {
      unit = kChunkIndexEntrySize;
    } else if (read_ < kChunkIndexHeaderSize + count_ * kChunkIndexEntrySize + kChunkIndexTrailerSize) {
      unit = kChunkIndexTrailerSize;
    } else {
      return fail(support::Sprintf("it goes on past its %d bytes", read_));
    }
    const uint8_t* p;
    if (pending_.empty() && bytes.size() >= unit) {
      p = reinterpret_cast<const uint8_t*>(bytes.data());
      bytes.remove_prefix(unit);
    } else {
      size_t take = std::min(unit - pending_.size(), bytes.size());
      pending_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (pending_.size() < unit) break;
      p = reinterpret_cast<const uint8_t*>(pending_.data());
    }
    read_ += unit;
    if (unit == kChunkIndexTrailerSize) {
      trailer_ = get64(p);
      if (trailer_ != XXH3_64bits_digest(&state_->xxh)) return fail("it is damaged (its checksum does not match)");
    } else {
      XXH3_64bits_update(&state_->xxh, p, unit);
      if (support::Error e = inHeader ? header(p) : entry(p)) return e;
    }
    pending_.clear();
  }
  return support::Error();
}

support::Error ChunkIndexParser::Finish(ChunkIndex* out) {
  if (error_) return error_;
  uint64_t total = kChunkIndexHeaderSize + count_ * kChunkIndexEntrySize + kChunkIndexTrailerSize;
  uint64_t got = read_ + pending_.size();
  if (read_ < kChunkIndexHeaderSize || read_ < total) {
    return fail(read_ < kChunkIndexHeaderSize ? support::Sprintf("it is cut short after %d bytes", got)
                                              : support::Sprintf("it is cut short after %d of %d bytes", got, total));
  }
  *out = std::move(index_);
  index_ = ChunkIndex();
  error_ = support::Error::Wrap("chunk index: already read", ErrBadChunkIndex);
  return support::Error();
}

support::Error ParseChunkIndex(std::string_view data, uint64_t fileSize, std::string_view sha256Hex, ChunkIndex* out,
                               const ChunkParams& params) {
  ChunkIndexParser parser(fileSize, std::string(sha256Hex), params);
  if (support::Error e = parser.Feed(data)) return e;
  return parser.Finish(out);
}

ChunkIndexBuilder::ChunkIndexBuilder(const ChunkParams& params) { index_.params = params; }

void ChunkIndexBuilder::Add(const Chunk& c) {
  index_.lengths.push_back(c.length);
  index_.hashes.push_back(c.hash);
  index_.fileSize += c.length;
}

ChunkIndex ChunkIndexBuilder::Finish(const std::array<uint8_t, 32>& sha256) {
  index_.sha256 = sha256;
  ChunkIndex out = std::move(index_);
  index_ = ChunkIndex();
  index_.params = out.params;
  return out;
}

}  // namespace update
