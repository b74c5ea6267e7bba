// Where the encoder finds its copies: the input as the decoder's ring sees
// it, a match finder over it, and the matches it found kept for the parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "member_decoder.h"

namespace encoding {

// Every member's ring starts with RING_START spaces and is written from
// there on. We parse over E: those spaces followed by the input, so E index
// a is ring index a mod RING_SIZE. A copy may read E from index 0 on; it
// never reaches behind it, into the ring tail the previous member left.
constexpr uint64_t PREFIX = RING_START;
constexpr unsigned MAX_DISTANCE = RING_SIZE;  // position p = distance - 1
constexpr unsigned MIN_COPY = COPY_THRESHOLD + 1;
constexpr uint64_t NONE = ~0ull;

// A slice of E held in memory, refilled from the input as the parse moves on.
class Window {
 public:
  Window(const unsigned char* input, uint64_t size) : input_(input), end_(PREFIX + size) {}

  uint64_t End() const { return end_; }

  // Makes E[lo, hi) readable (hi clamped to the end); lo never decreases.
  void Cover(uint64_t lo, uint64_t hi);

  unsigned char operator[](uint64_t a) const { return buffer_[a - base_]; }
  const unsigned char* At(uint64_t a) const { return buffer_.data() + (a - base_); }

 private:
  static constexpr size_t CAPACITY = size_t(1) << 20;  // bytes held at the least

  const unsigned char* input_;
  uint64_t end_;
  uint64_t base_ = 0;
  std::vector<unsigned char> buffer_;
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "CommonLength reads words little-endian");

// How far a and b agree, from 'from' up to 'limit' bytes.
inline unsigned CommonLength(const unsigned char* a, const unsigned char* b, unsigned from, unsigned limit) {
  unsigned n = from;
  while (n + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) return n + static_cast<unsigned>(__builtin_ctzll(x ^ y)) / 8;  // little-endian
    n += 8;
  }
  while (n < limit && a[n] == b[n]) n++;
  return n;
}

struct Match {
  unsigned length;
  unsigned distance;
};

// Binary trees over E, one per hash of three bytes, each kept in string
// order with the newest position at its root. Every position is inserted
// in turn; inserting it walks from newer to older sources, so the walk
// meets, for each length, the nearest source that reaches it: the
// cheapest position to send.
class MatchFinder {
 public:
  explicit MatchFinder(const Window& window)
      : window_(window), head_(size_t(1) << HASH_BITS), son_(2 * CYCLE) {}

  // Forgets everything and indexes the sources a copy at 'at' may use.
  void Reset(uint64_t at);

  void SkipTo(uint64_t at);

  uint64_t Inserts() const { return inserts_; }

  // The sources for a copy at 'at', by rising length, none longer than cap.
  int Matches(uint64_t at, unsigned cap, Match* out);

 private:
  static constexpr int HASH_BITS = 12;              // a small table: the window holds only 4096 positions
  static constexpr unsigned TREE_STEPS = 256;       // nodes one insertion may visit
  static constexpr size_t CYCLE = size_t(1) << 13;  // > MAX_DISTANCE

  int Insert(uint64_t pos, Match* out);

  const Window& window_;
  std::vector<uint64_t> head_;
  std::vector<uint64_t> son_;  // per position: its smaller and larger subtree
  uint64_t next_ = 0;          // next position to insert
  uint64_t inserts_ = 0;
};

// The matches of consecutive positions, kept so that a parse can look past
// its segment and the next segment reuse what was found there.
class MatchStore {
 public:
  explicit MatchStore(MatchFinder& finder) : finder_(finder) {}

  void Reset(uint64_t at) {
    base_ = at;
    offsets_.assign(1, 0);
    matches_.clear();
  }

  // Finds the matches of every position up to 'upTo'.
  void FillTo(uint64_t upTo);

  // False when 'at' lies before what is kept: the finder has moved on.
  bool DropBefore(uint64_t at);

  // Whether the matches of 'at' and on are still at hand (or next to be
  // found): a rollback to there needs no new search.
  bool Holds(uint64_t at) const { return at >= base_ && at <= base_ + Count(); }

  size_t Bytes() const { return offsets_.capacity() * sizeof(uint32_t) + matches_.capacity() * sizeof(Match); }

  const Match* At(uint64_t a, int* count) const {
    size_t k = static_cast<size_t>(a - base_);
    *count = static_cast<int>(offsets_[k + 1] - offsets_[k]);
    return matches_.data() + offsets_[k];
  }

 private:
  size_t Count() const { return offsets_.size() - 1; }

  MatchFinder& finder_;
  uint64_t base_ = 0;
  std::vector<uint32_t> offsets_ = std::vector<uint32_t>(1, 0);
  std::vector<Match> matches_;
};

}  // namespace encoding
