// Marker repair: where the coded bytes would hold the payload's marker,
// the encoder goes back to a checkpoint and tries other codes for the
// tokens at or before it, newest first, within the work allowed; at the
// member's end the padding bits, and if need be a byte more, are chosen
// to keep the marker out and the reader's matcher at rest.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "encoder/encoder_state.h"

namespace encoding {

namespace {

constexpr unsigned FIX_TOKENS = 48;  // tokens tried, newest first, per marker
constexpr size_t SAME_LENGTH_ALTERNATIVES = 3;
constexpr unsigned WORK_BYTES_SEARCHED = 64;  // bytes searched for another code, per unit of work

}  // namespace

void Encoder::TakeCheckpoint() {
  if (!checkpoints_.empty() && checkpoints_.back().token == TokenEnd()) return;
  checkpoints_.emplace_back();
  Checkpoint& c = checkpoints_.back();
  c.token = TokenEnd();
  c.at = at_;
  std::memcpy(c.weight, decoder.weight, sizeof c.weight);
  std::memcpy(c.child, decoder.child, sizeof c.child);
  std::memcpy(c.parent, decoder.parent, sizeof c.parent);
  c.counts = counts_;
}

// Puts tree, output and input back to where token 'token' began; the
// tokens from there on are dropped. False, with nothing changed, for a
// token out of reach: before the oldest checkpoint or the bytes handed on.
bool Encoder::RollbackTo(uint64_t token) {
  if (checkpoints_.empty() || checkpoints_.front().token > token || token < tokenBase_ || token >= TokenEnd())
    return false;
  uint64_t bit = tokens_[token - tokenBase_].startBit;
  if (bit < outBase_ * 8 || bit > TotalBits()) return false;
  while (checkpoints_.back().token > token) checkpoints_.pop_back();
  const Checkpoint& c = checkpoints_.back();
  std::memcpy(decoder.weight, c.weight, sizeof c.weight);
  std::memcpy(decoder.child, c.child, sizeof c.child);
  std::memcpy(decoder.parent, c.parent, sizeof c.parent);
  counts_ = c.counts;
  for (uint64_t i = c.token; i < token; i++) Replay(tokens_[i - tokenBase_]);
  Token t = tokens_[token - tokenBase_];
  tokens_.resize(token - tokenBase_);
  TruncateOutput(t.startBit);
  at_ = t.at;
  // The matches depend on the input alone: those already found stay good.
  if (!store_.Holds(at_)) {
    finder_.Reset(at_);
    store_.Reset(at_);
  }
  markerAt_ = NONE;
  return true;
}

// Other codes for the bytes token t produces: the same copy from elsewhere,
// longer or shorter copies, or a literal.
std::vector<Token> Encoder::Alternatives(const Token& t, uint64_t* work) const {
  std::vector<Token> result;
  uint64_t a = t.at;
  unsigned maxLength = static_cast<unsigned>(std::min<uint64_t>(MAX_COPY, window_.End() - a));
  uint64_t reach = std::min<uint64_t>(a, MAX_DISTANCE);
  unsigned nearest[MAX_COPY + 1] = {};
  unsigned longest = 0;
  std::vector<unsigned> sameLength;
  const unsigned char* here = window_.At(a);
  const unsigned char* oldest = window_.At(a - reach);
  *work += 1 + reach / WORK_BYTES_SEARCHED;
  // Sources start with the same byte: find them nearest first.
  for (const void* hit = here; maxLength >= MIN_COPY;) {
    hit = memrchr(oldest, here[0], static_cast<size_t>(static_cast<const unsigned char*>(hit) - oldest));
    if (!hit) break;
    ++*work;
    const unsigned char* there = static_cast<const unsigned char*>(hit);
    uint64_t d = static_cast<uint64_t>(here - there);
    unsigned length = CommonLength(there, here, 0, maxLength);
    for (unsigned l = std::max(longest + 1, MIN_COPY); l <= length; l++) nearest[l] = static_cast<unsigned>(d);
    longest = std::max(longest, length);
    if (t.length > 1 && length >= t.length && d != t.value && sameLength.size() < SAME_LENGTH_ALTERNATIVES)
      sameLength.push_back(static_cast<unsigned>(d));
    if (longest == maxLength && (t.length == 1 || sameLength.size() == SAME_LENGTH_ALTERNATIVES)) break;
  }
  auto copy = [&](unsigned length, unsigned distance) {
    result.push_back({a, 0, static_cast<uint16_t>(length), static_cast<uint16_t>(distance)});
  };
  if (t.length > 1) {
    for (unsigned d : sameLength) copy(t.length, d);
    if (longest > t.length) copy(longest, nearest[longest]);
    for (unsigned l = t.length - 1u; l >= MIN_COPY && l + 2 >= t.length; l--) copy(l, nearest[l]);
    if (t.length > MIN_COPY + 2) copy(MIN_COPY, nearest[MIN_COPY]);
    result.push_back({a, 0, 1, here[0]});
  } else if (longest >= MIN_COPY) {
    copy(longest, nearest[longest]);
    if (longest > MIN_COPY) copy(MIN_COPY, nearest[MIN_COPY]);
  }
  return result;
}

void Encoder::StartProblem(uint64_t markerEnd) {
  problem_.active = true;
  problem_.markerEnd = markerEnd;
  problem_.nextToken = TokenEnd();
  problem_.tokensTried = 0;
  problem_.pending.clear();
  problem_.next = 0;
}

// The next code to try; false when the tokens within reach are used up.
// Tokens below the one being tried are untouched by the tries so far.
bool Encoder::NextCandidate(FixCandidate* candidate) {
  if (problem_.next < problem_.pending.size() && problem_.pending[problem_.next].token < tokenBase_)
    problem_.next = problem_.pending.size();  // that token has been handed on
  while (problem_.next >= problem_.pending.size()) {
    if (problem_.nextToken <= tokenBase_ || problem_.tokensTried >= FIX_TOKENS) return false;
    if (!FixBudgetLeft()) return false;
    uint64_t i = --problem_.nextToken;
    const Token& t = tokens_[i - tokenBase_];
    if (t.startBit > problem_.markerEnd * 8 + 7) continue;
    std::vector<Token> alternatives = Alternatives(t, &work_);
    if (alternatives.empty()) continue;
    problem_.tokensTried++;
    problem_.pending.clear();
    for (const Token& r : alternatives) problem_.pending.push_back({i, r});
    problem_.next = 0;
  }
  *candidate = problem_.pending[problem_.next++];
  return true;
}

// A marker was completed in the coded bytes: replace a token at or before
// it with another code and let the parse go on from there. A try fails when
// a marker shows up again at or before the one being fixed.
Encoder::FixOutcome Encoder::OnMarker() {
  for (;;) {
    uint64_t markerEnd = markerAt_;
    markerAt_ = NONE;
    if (!problem_.active || markerEnd > problem_.markerEnd) {
      if (problem_.active) stats_.markerFixes++;
      StartProblem(markerEnd);
    }
    FixCandidate c;
    if (!FixBudgetLeft() || !NextCandidate(&c)) return FIX_EXHAUSTED;
    stats_.fixAttempts++;
    if (!RollbackTo(c.token)) return Fault("a marker fix reached back past what the encoder keeps");
    if (!IsSound(c.replacement)) return Fault("a marker fix chose a code that does not give the input's bytes");
    EmitToken(c.replacement);
    if (markerAt_ == NONE) return FIX_DONE;
  }
}

// No fix found for a marker in the coded bytes, or no more work allowed.
EncodeResult Encoder::Refusal() const {
  EncodeResult result;
  result.stats = stats_;
  result.stats.work = Work();
  char text[256];
  const char* other = parse_ == ParseMode::Greedy ? "optimal" : "greedy";
  if (FixBudgetLeft()) {
    std::snprintf(text, sizeof text,
                  "cannot be carried: every parse tried near coded byte %llu puts the marker "
                  "into the member; try --parse %s",
                  static_cast<unsigned long long>(problem_.markerEnd), other);
  } else {
    std::snprintf(text, sizeof text,
                  "cannot be carried: the marker kept turning up in the coded bytes (%u times, "
                  "%u re-encodings tried, all the work allowed for a file of this size); try --parse %s",
                  stats_.markerFixes + 1, stats_.fixAttempts, other);
  }
  result.error = text;
  return result;
}

// Pads the last byte, choosing padding bits (and, if need be, one more
// byte) so that the member holds no marker and ends with the matcher at
// rest. False only on a fault of its own: of two different last bytes at
// most one completes the marker.
bool Encoder::Finish() {
  if (accBits_ > 0) {
    unsigned padBits = 8 - accBits_;
    stats_.paddingBits = padBits;
    unsigned head = static_cast<unsigned>(acc_ << padBits) & 0xFF;
    int chosen = -1;
    for (unsigned pad = 0; pad < (1u << padBits); pad++) {
      int32_t s = state_;
      if (CompletesMarker(static_cast<unsigned char>(head | pad), &s)) continue;
      if (chosen < 0) chosen = static_cast<int>(pad);
      if (s == 0) {
        chosen = static_cast<int>(pad);
        break;
      }
    }
    if (chosen < 0) return false;
    if (chosen != 0) stats_.trailingFixes++;
    PushByte(static_cast<unsigned char>(head | static_cast<unsigned>(chosen)));
    acc_ = 0;
    accBits_ = 0;
  }
  if (state_ != 0) {
    // Any byte other than the one the matcher waits for breaks the match;
    // the first of 00, FF, 01, 02, ... that completes no marker either.
    unsigned char waited = static_cast<unsigned char>(marker_[state_]);
    for (unsigned k = 0; k < 256 && state_ != 0; k++) {
      unsigned char b = static_cast<unsigned char>(k == 0 ? 0x00 : k == 1 ? 0xFF : k - 1);
      int32_t s = state_;
      if (b == waited || CompletesMarker(b, &s)) continue;
      PushByte(b);
      stats_.trailingFixes++;
      stats_.extraBytes++;
    }
  }
  return state_ == 0 && markerAt_ == NONE;
}

}  // namespace encoding
