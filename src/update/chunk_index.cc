/*
 * Encodes a file's chunk list as a head and a table, and parses heads that arrive in pieces. For
 * writing, ChunkIndexBuilder collects chunks, and EncodeChunkIndex sends them through a
 * ChunkGrouper while it writes the same rows to the table. For reading, Feed cuts the input into
 * header, group entries and checksum, checks each unit as it completes, and Finish hands the head
 * over. The parser's calls share a running hash, the byte count read_ and error_, which holds the
 * first failure and ends all further parsing.
 */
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
// Unlike put32 and put64 this writes the highest byte first, and hi before lo. ReadHash128 is the
// exact inverse, so the two must change together.
void putHash(std::string* out, const Hash128& h) {
  for (int i = 7; i >= 0; --i) out->push_back(static_cast<char>(h.hi >> (8 * i)));
  for (int i = 7; i >= 0; --i) out->push_back(static_cast<char>(h.lo >> (8 * i)));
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

// Rounds up without computing a + b - 1, which could overflow for sizes near 2^64. ceilDiv(129,
// 128) is 1 + 1 = 2. b must not be zero.
uint64_t ceilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

}  // namespace

Hash128 ReadHash128(const uint8_t* p) { return {get64be(p), get64be(p + 8)}; }

std::string ChunkIndexName(std::string_view sha256Hex) { return std::string(sha256Hex) + ".idx"; }
std::string ChunkTableName(std::string_view sha256Hex) { return std::string(sha256Hex) + ".chunks"; }

uint64_t MaxChunkCount(uint64_t fileSize, const ChunkParams& params) {
  if (fileSize == 0) return 0;
  // Counts chunks of half the average size, plus one for the remainder. With an average of 65536,
  // a file of 1048576 bytes may list 1048576 / 32768 + 1 = 33 chunks. The inner max keeps an
  // average of 0 or 1 from dividing by zero.
  return std::min(fileSize / std::max<uint32_t>(params.avg / 2, 1) + 1, kMaxChunkIndexChunks);
}

uint64_t MaxChunkIndexHeadBytes(uint64_t fileSize, const ChunkParams& params) {
  // The most groups arise when each is as small as allowed. For 33 chunks that is ceilDiv(33, 8) =
  // 5 groups, so a head of 80 + 5 * 24 + 8 = 208 bytes.
  uint64_t groups = ceilDiv(MaxChunkCount(fileSize, params), kGroupMinChunks);
  return kChunkIndexHeaderSize + groups * kChunkGroupEntrySize + kChunkIndexTrailerSize;
}

void AppendChunkRow(std::string* out, uint32_t length, const Hash128& hash) {
  put32(out, length);
  putHash(out, hash);
}

void ChunkGrouper::Add(uint32_t length, const Hash128& hash) {
  AppendChunkRow(&rows_, length, hash);
  ++open_.chunks;
  open_.bytes += length;
  // The mask is 31, which about one hash in 32 passes. A match before the eighth chunk is ignored,
  // so groups average roughly 7 + 32 = 39 chunks. Changing the rule changes every group hash, and
  // old files would no longer match published groups.
  constexpr uint64_t kMask = (uint64_t{1} << kGroupMaskBits) - 1;
  if ((open_.chunks >= kGroupMinChunks && (hash.hi & kMask) == 0) || open_.chunks == kGroupMaxChunks) close();
}

void ChunkGrouper::close() {
  // The hash has to be set before open_ is copied into groups_, and rows_ emptied after it, or the
  // next group's hash would cover these rows as well.
  open_.hash = HashBytes(rows_);
  groups_.push_back(open_);
  open_ = ChunkGroup();
  rows_.clear();
}

std::vector<ChunkGroup> ChunkGrouper::Finish() {
  // A file without chunks gets no group at all, not an empty one, which the parser would refuse.
  // Afterwards the grouper is empty and can take another file.
  if (open_.chunks > 0) close();
  std::vector<ChunkGroup> out = std::move(groups_);
  groups_.clear();
  return out;
}

bool EncodeChunkIndex(const ChunkIndex& index, std::string* head, std::string* table) {
  // Checked before the outputs are touched: on false, *head and *table keep what they held.
  if (index.count() > MaxChunkCount(index.fileSize, index.params)) return false;
  ChunkGrouper grouper;
  table->clear();
  table->reserve(index.count() * kChunkRowSize);
  for (size_t i = 0; i < index.count(); ++i) {
    grouper.Add(index.lengths[i], index.hashes[i]);
    AppendChunkRow(table, index.lengths[i], index.hashes[i]);
  }
  std::vector<ChunkGroup> groups = grouper.Finish();
  head->assign(kMagic, sizeof kMagic);
  put32(head, kChunkIndexVersion);
  put32(head, index.params.min);
  put32(head, index.params.avg);
  put32(head, index.params.max);
  put64(head, index.fileSize);
  put64(head, index.count());
  put64(head, groups.size());
  head->append(reinterpret_cast<const char*>(index.sha256.data()), index.sha256.size());
  for (const ChunkGroup& g : groups) {
    put32(head, g.chunks);
    put32(head, g.bytes);
    putHash(head, g.hash);
  }
  // The sum is computed before put64 appends anything, so it covers the magic through the last
  // group and not itself.
  put64(head, XXH3_64bits(head->data(), head->size()));
  return true;
}

struct ChunkIndexHeadParser::HashState {
  XXH3_state_t xxh;
};

ChunkIndexHeadParser::ChunkIndexHeadParser(uint64_t fileSize, std::string sha256Hex, const ChunkParams& params)
    : fileSize_(fileSize), sha256Hex_(std::move(sha256Hex)), params_(params), state_(std::make_unique<HashState>()) {
  XXH3_64bits_reset(&state_->xxh);
}

// Defaulted here because unique_ptr can delete HashState only where the type is complete.
ChunkIndexHeadParser::~ChunkIndexHeadParser() = default;

support::Error ChunkIndexHeadParser::fail(const std::string& why) {
  // Feed and Finish return this stored error from now on. The half-built head is dropped with it,
  // so no partly checked data is kept.
  error_ = support::Error::Wrap("chunk index: " + why, ErrBadChunkIndex);
  head_ = ChunkIndexHead();
  pending_.clear();
  return error_;
}

support::Error ChunkIndexHeadParser::header(const uint8_t* p) {
  if (std::memcmp(p, kMagic, sizeof kMagic) != 0) return fail("not a chunk index");
  uint32_t version = get32(p + 8);
  if (version != kChunkIndexVersion) return fail(support::Sprintf("format version %d is not known", version));
  ChunkParams params{get32(p + 12), get32(p + 16), get32(p + 20)};
  // Comes before the size checks because they divide by params.max.
  if (params != params_ || !ValidChunkParams(params)) {
    return fail(support::Sprintf("chunk sizes %d/%d/%d are not the ones this launcher uses (%d/%d/%d)", params.min,
                                 params.avg, params.max, params_.min, params_.avg, params_.max));
  }
  uint64_t size = get64(p + 24);
  if (size != fileSize_) return fail(support::Sprintf("it is of a file of %d bytes, not %d", size, fileSize_));
  uint64_t chunks = get64(p + 32);
  uint64_t most = MaxChunkCount(size, params);
  if (chunks > most) {
    return fail(support::Sprintf("%d chunks, more than a file of %d bytes may have (at most %d)", chunks, size, most));
  }
  if (chunks < ceilDiv(size, params.max)) return fail(support::Sprintf("%d chunks cannot hold %d bytes", chunks, size));
  groups_ = get64(p + 40);
  // 300 chunks need at least ceilDiv(300, 128) = 3 groups. As chunks is already capped, this also
  // bounds groups_, which keeps the reserve below small and the length sums in Feed and Finish
  // from overflowing.
  if (groups_ > chunks || groups_ < ceilDiv(chunks, kGroupMaxChunks)) {
    return fail(support::Sprintf("%d groups cannot hold %d chunks", groups_, chunks));
  }
  std::string sha = hex(p + 48, 32);
  if (!sha256Hex_.empty() && sha != sha256Hex_) return fail("it belongs to another file (SHA-256 " + sha + ")");
  head_.params = params;
  head_.fileSize = size;
  head_.chunks = chunks;
  std::memcpy(head_.sha256.data(), p + 48, 32);
  head_.groups.reserve(groups_);
  return support::Error();
}

support::Error ChunkIndexHeadParser::group(const uint8_t* p) {
  ChunkGroup g{get32(p), get32(p + 4), ReadHash128(p + 8)};
  size_t n = head_.groups.size();
  bool last = n + 1 == groups_;
  // The last group may be short, since the file simply ended there. A chunk has at least one byte,
  // hence bytes >= chunks; the upper limit is multiplied in 64 bits because the product may not
  // fit in 32.
  if (g.chunks == 0 || g.chunks > kGroupMaxChunks || (!last && g.chunks < kGroupMinChunks) || g.bytes < g.chunks ||
      g.bytes > uint64_t{g.chunks} * params_.max) {
    return fail(
        support::Sprintf("group %d (%d chunks, %d bytes) is not one the chunking can make", n + 1, g.chunks, g.bytes));
  }
  chunkSum_ += g.chunks;
  byteSum_ += g.bytes;
  // Totals may not overshoot at any group and must match exactly at the last. An excess is thus
  // refused at the group that causes it.
  if (chunkSum_ > head_.chunks || byteSum_ > fileSize_ ||
      (last && (chunkSum_ != head_.chunks || byteSum_ != fileSize_))) {
    return fail(support::Sprintf("its groups do not add up to %d chunks of %d bytes", head_.chunks, fileSize_));
  }
  head_.groups.push_back(g);
  return support::Error();
}

support::Error ChunkIndexHeadParser::Feed(std::string_view bytes) {
  if (error_) return error_;
  while (!bytes.empty()) {
    // read_ counts whole units, so it alone tells which part comes next. A head with no groups
    // goes from the header straight to the checksum.
    bool inHeader = read_ < kChunkIndexHeaderSize;
    size_t unit;
    if (inHeader) {
      unit = kChunkIndexHeaderSize;
    } else if (head_.groups.size() < groups_) {
      unit = kChunkGroupEntrySize;
    } else if (read_ < kChunkIndexHeaderSize + groups_ * kChunkGroupEntrySize + kChunkIndexTrailerSize) {
      unit = kChunkIndexTrailerSize;
    } else {
      return fail(support::Sprintf("it goes on past its %d bytes", read_));
    }
    const uint8_t* p;
    // A unit that lies whole in the input is read in place; otherwise pending_ collects it across
    // calls. In pieces of 7 bytes, eleven give 77 bytes of the header, the twelfth supplies the
    // missing 3, and its other 4 start the next unit.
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
    // The unit's size doubles as its kind, which works because 80, 24 and 8 differ.
    if (unit == kChunkIndexTrailerSize) {
      if (get64(p) != XXH3_64bits_digest(&state_->xxh)) return fail("it is damaged (its checksum does not match)");
    } else {
      XXH3_64bits_update(&state_->xxh, p, unit);
      if (support::Error e = inHeader ? header(p) : group(p)) return e;
    }
    // Cleared last, since p may point into pending_.
    pending_.clear();
  }
  return support::Error();
}

support::Error ChunkIndexHeadParser::Finish(ChunkIndexHead* out) {
  if (error_) return error_;
  uint64_t total = kChunkIndexHeaderSize + groups_ * kChunkGroupEntrySize + kChunkIndexTrailerSize;
  uint64_t got = read_ + pending_.size();
  // Until the header is in, groups_ is still 0 and total means nothing, so the message leaves it
  // out.
  if (read_ < kChunkIndexHeaderSize) return fail(support::Sprintf("it is cut short after %d bytes", got));
  if (read_ < total) return fail(support::Sprintf("it is cut short after %d of %d bytes", got, total));
  *out = std::move(head_);
  head_ = ChunkIndexHead();
  // Set on success too: a second Finish, or a further Feed, then fails instead of returning an
  // empty head.
  error_ = support::Error::Wrap("chunk index: already read", ErrBadChunkIndex);
  return support::Error();
}

support::Error ParseChunkIndexHead(std::string_view data, uint64_t fileSize, std::string_view sha256Hex,
                                   ChunkIndexHead* out, const ChunkParams& params) {
  ChunkIndexHeadParser parser(fileSize, std::string(sha256Hex), params);
  if (support::Error e = parser.Feed(data)) return e;
  return parser.Finish(out);
}

ChunkIndexBuilder::ChunkIndexBuilder(const ChunkParams& params) { index_.params = params; }

void ChunkIndexBuilder::Add(const Chunk& c) {
  // Chunks must come in file order. fileSize is summed from the lengths here, so the two agree by
  // construction.
  index_.lengths.push_back(c.length);
  index_.hashes.push_back(c.hash);
  index_.fileSize += c.length;
}

ChunkIndex ChunkIndexBuilder::Finish(const std::array<uint8_t, 32>& sha256) {
  index_.sha256 = sha256;
  ChunkIndex out = std::move(index_);
  // Leaves the builder ready for another file with the same chunk sizes.
  index_ = ChunkIndex();
  index_.params = out.params;
  return out;
}

}  // namespace update
