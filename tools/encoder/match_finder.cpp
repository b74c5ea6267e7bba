#include "encoder/match_finder.h"

#include <algorithm>

namespace encoding {

void Window::Cover(uint64_t lo, uint64_t hi) {
  hi = std::min(hi, end_);
  if (!buffer_.empty() && lo >= base_ && hi <= base_ + buffer_.size()) return;
  uint64_t size = std::min<uint64_t>(std::max<uint64_t>(CAPACITY, hi - lo), end_ - lo);
  buffer_.resize(size);
  uint64_t spaces = lo < PREFIX ? std::min(PREFIX, lo + size) - lo : 0;
  std::memset(buffer_.data(), ' ', spaces);
  if (size > spaces) std::memcpy(buffer_.data() + spaces, input_ + (lo + spaces - PREFIX), size - spaces);
  base_ = lo;
}

void MatchFinder::Reset(uint64_t at) {
  std::fill(head_.begin(), head_.end(), NONE);
  next_ = at > MAX_DISTANCE ? at - MAX_DISTANCE : 0;
  // A position whose every byte a copy may reach is a leading space
  // replaces the one before it in its tree, whole: of those only the last
  // needs inserting. (at is never before the first input byte.)
  next_ = std::max(next_, PREFIX - MAX_COPY);
  SkipTo(at);
}

void MatchFinder::SkipTo(uint64_t at) {
  for (; next_ < at; next_++) Insert(next_, nullptr);
}

int MatchFinder::Matches(uint64_t at, unsigned cap, Match* out) {
  SkipTo(at);
  int count = Insert(at, out);
  next_ = at + 1;
  while (count > 0 && out[count - 1].length > cap) {
    if (count == 1 || out[count - 2].length < cap) {
      out[count - 1].length = cap;  // the nearest source that reaches cap
      break;
    }
    count--;
  }
  return cap < MIN_COPY ? 0 : count;
}

int MatchFinder::Insert(uint64_t pos, Match* out) {
  inserts_++;
  unsigned limit = static_cast<unsigned>(std::min<uint64_t>(MAX_COPY, window_.End() - pos));
  uint64_t* smaller = &son_[2 * (pos & (CYCLE - 1))];
  uint64_t* larger = smaller + 1;
  if (limit < MIN_COPY) {
    *smaller = *larger = NONE;
    return 0;
  }
  const unsigned char* here = window_.At(pos);
  size_t h = ((uint32_t(here[0]) << 16 | uint32_t(here[1]) << 8 | here[2]) * 0x9E3779B1u) >> (32 - HASH_BITS);
  uint64_t candidate = head_[h];
  head_[h] = pos;
  unsigned smallerLength = 0, largerLength = 0, best = MIN_COPY - 1, steps = TREE_STEPS;
  int count = 0;
  for (;;) {
    if (candidate == NONE || pos - candidate > MAX_DISTANCE || steps-- == 0) {
      *smaller = *larger = NONE;
      return count;
    }
    uint64_t* pair = &son_[2 * (candidate & (CYCLE - 1))];
    const unsigned char* there = window_.At(candidate);
    unsigned length = std::min(smallerLength, largerLength);
    if (there[length] == here[length]) {
      length = CommonLength(there, here, length + 1, limit);
      if (length > best) {
        best = length;
        if (out) out[count++] = {length, static_cast<unsigned>(pos - candidate)};
      }
      if (length == limit) {
        // Equal as far as a copy can reach: the newer one replaces it.
        *smaller = pair[0];
        *larger = pair[1];
        return count;
      }
    }
    if (there[length] < here[length]) {
      *smaller = candidate;
      smaller = &pair[1];
      candidate = *smaller;
      smallerLength = length;
    } else {
      *larger = candidate;
      larger = &pair[0];
      candidate = *larger;
      largerLength = length;
    }
  }
}

void MatchStore::FillTo(uint64_t upTo) {
  Match found[MAX_COPY];
  for (uint64_t a = base_ + Count(); a < upTo; a++) {
    int n = finder_.Matches(a, MAX_COPY, found);
    matches_.insert(matches_.end(), found, found + n);
    offsets_.push_back(static_cast<uint32_t>(matches_.size()));
  }
}

bool MatchStore::DropBefore(uint64_t at) {
  if (at < base_) return false;
  if (at >= base_ + Count()) {  // a fix moved the parse past what is kept
    Reset(at);
    return true;
  }
  size_t k = static_cast<size_t>(at - base_);
  uint32_t shift = offsets_[k];
  matches_.erase(matches_.begin(), matches_.begin() + shift);
  offsets_.erase(offsets_.begin(), offsets_.begin() + k);
  for (uint32_t& o : offsets_) o -= shift;
  base_ = at;
  return true;
}

}  // namespace encoding
