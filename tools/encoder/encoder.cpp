// The encoder's parse, greedy or optimal, segment by segment, and the
// member stream its codes are sent into through the decoder's own tree.
#include "encoder/encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "encoder/encoder_state.h"

namespace encoding {

namespace {

constexpr unsigned NICE_LENGTH = MAX_COPY;  // a copy this long is taken without looking inside it
constexpr unsigned KEEP_SEGMENTS = 16;      // how far back a marker fix may reach
constexpr uint32_t INFINITE_COST = ~0u;

// The fixed prefix code of a position's upper six bits, read back from the
// decoder's own tables: value v is the first index b that decodes to v.
struct PositionCode {
  uint32_t bits[64];
  uint8_t length[64];
};

PositionCode BuildPositionCode() {
  PositionCode code{};
  for (int b = 255; b >= 0; b--) {
    int v = PositionUpperTable[b];
    int length = PositionLengthTable[b];
    code.bits[v] = static_cast<uint32_t>(b) >> (8 - length);
    code.length[v] = static_cast<uint8_t>(length);
  }
  return code;
}

const PositionCode& Positions() {
  static const PositionCode code = BuildPositionCode();
  return code;
}

// Code length of a symbol in the decoder's tree as it stands.
unsigned CodeLength(int symbol) {
  unsigned length = 0;
  for (int n = decoder.parent[symbol + NODE_COUNT]; n != ROOT_NODE; n = decoder.parent[n]) length++;
  return length;
}

}  // namespace

// Whether byte b, put behind the member's bytes so far, would complete the
// marker: as four raw bytes in a row, or (the same or less) as the
// reader's matcher sees it. *state becomes the matcher's state after it.
bool Encoder::CompletesMarker(unsigned char b, int32_t* state) const {
  MatchEvent event = MatchMarkerByte(marker_, state, b);
  if (event == MATCH_BROKEN) *state = 0;
  if (event == MATCH_MARKER) return true;
  if (b != static_cast<unsigned char>(marker_[MARKER_LENGTH - 1]) || CompleteBytes() + 1 < MARKER_LENGTH) return false;
  const unsigned char last[MARKER_LENGTH] = {static_cast<unsigned char>(recent_ >> 16),
                                             static_cast<unsigned char>(recent_ >> 8),
                                             static_cast<unsigned char>(recent_), b};
  return IsMarkerAt(marker_, last);
}

void Encoder::PushByte(unsigned char b) {
  if (CompletesMarker(b, &state_) && markerAt_ == NONE) markerAt_ = CompleteBytes();
  out_.push_back(b);
  recent_ = recent_ << 8 | b;
  states_.push_back(static_cast<unsigned char>(state_));
}

// The last four bytes behind out_[0, end), end at least outStart_: those
// of the flushed bytes, then of out_ from outStart_ on.
uint32_t Encoder::RecentBehind(size_t end) const {
  uint32_t recent = baseRecent_;
  for (size_t j = std::max(outStart_, end >= MARKER_LENGTH ? end - MARKER_LENGTH : 0); j < end; j++)
    recent = recent << 8 | out_[j];
  return recent;
}

void Encoder::PutBits(uint64_t code, unsigned length) {
  acc_ = (acc_ << length) | code;
  accBits_ += length;
  while (accBits_ >= 8) {
    accBits_ -= 8;
    PushByte(static_cast<unsigned char>(acc_ >> accBits_));
  }
  acc_ &= (uint64_t(1) << accBits_) - 1;
}

// The statistics of a symbol about to be sent with a code of length bits
// (the tree itself is updated by the decoder's own UpdateCodeTree).
void Encoder::RecordSymbolStats(int symbol, unsigned length) {
  if (symbol < 256) {
    counts_.literals++;
  } else {
    counts_.copies++;
  }
  counts_.maxCodeBits = std::max<uint32_t>(counts_.maxCodeBits, length);
  if (decoder.weight[ROOT_NODE] == WEIGHT_LIMIT) counts_.rebuilds++;
}

void Encoder::EmitToken(Token t) {
  work_++;
  t.startBit = TotalBits();
  tokens_.push_back(t);
  int symbol = SymbolOf(t);
  // The path from the leaf up: a node at an odd index is the 1-branch, as
  // every internal node's children sit at an even index and the next one.
  uint64_t code = 0;
  unsigned length = 0;
  for (int n = decoder.parent[symbol + NODE_COUNT]; n != ROOT_NODE; n = decoder.parent[n]) {
    code |= uint64_t(n & 1) << length;
    length++;
  }
  RecordSymbolStats(symbol, length);
  PutBits(code, length);
  UpdateCodeTree(symbol);
  if (t.length > 1) {
    unsigned p = t.value - 1u;
    const PositionCode& positions = Positions();
    PutBits(positions.bits[p >> 6], positions.length[p >> 6]);
    PutBits(p & 63, 6);
  }
  at_ = t.at + t.length;
}

void Encoder::Replay(const Token& t) {
  work_++;
  int symbol = SymbolOf(t);
  RecordSymbolStats(symbol, CodeLength(symbol));
  UpdateCodeTree(symbol);
}

void Encoder::TruncateOutput(uint64_t bit) {
  uint64_t byte = bit >> 3;
  unsigned keep = bit & 7;
  if (byte < CompleteBytes()) {
    size_t i = outStart_ + (byte - outBase_);
    acc_ = keep ? out_[i] >> (8 - keep) : 0;
    out_.resize(i);
    states_.resize(i);
    state_ = i > outStart_ ? states_[i - 1] : baseState_;
    recent_ = RecentBehind(i);
  } else {
    acc_ >>= accBits_ - keep;
  }
  accBits_ = keep;
}

bool Encoder::Flush(uint64_t upToByte) {
  if (upToByte <= outBase_) return true;
  size_t n = upToByte - outBase_;
  if (!sink_(out_.data() + outStart_, n)) {
    sinkFailed_ = true;
    return false;
  }
  baseRecent_ = RecentBehind(outStart_ + n);
  outStart_ += n;
  outBase_ += n;
  baseState_ = states_[outStart_ - 1];
  if (outStart_ > (size_t(1) << 16) && outStart_ * 2 > out_.size()) {
    out_.erase(out_.begin(), out_.begin() + outStart_);
    states_.erase(states_.begin(), states_.begin() + outStart_);
    outStart_ = 0;
  }
  return true;
}

// Forgets what no marker fix can reach any more and hands its bytes on.
// Also while a fix is under way: markers that keep turning up would
// otherwise hold every segment in memory; the fix's reach shrinks instead.
bool Encoder::Trim() {
  if (checkpoints_.size() <= KEEP_SEGMENTS) return true;
  while (checkpoints_.size() > KEEP_SEGMENTS) checkpoints_.pop_front();
  const Checkpoint& front = checkpoints_.front();
  while (tokenBase_ < front.token) {
    tokens_.pop_front();
    tokenBase_++;
  }
  return Flush(tokens_.empty() ? CompleteBytes() : tokens_.front().startBit >> 3);
}

// The longest match at every step through the next segment. False on a
// fault of its own (faultAt_ says where).
bool Encoder::ParseGreedy(std::vector<Token>* out) {
  uint64_t end = window_.End();
  uint64_t stop = std::min(end, at_ + SEGMENT);
  if (!store_.DropBefore(at_)) {
    faultAt_ = at_ - PREFIX;
    return false;
  }
  store_.FillTo(stop);
  for (uint64_t a = at_; a < stop;) {
    int n = 0;
    const Match* matches = store_.At(a, &n);
    if (n > 0) {
      out->push_back({a, 0, static_cast<uint16_t>(matches[n - 1].length),
                      static_cast<uint16_t>(matches[n - 1].distance)});
      a += matches[n - 1].length;
    } else {
      out->push_back({a, 0, 1, window_[a]});
      a++;
    }
  }
  return true;
}

// Cheapest path through the next segment, pricing each code at its length
// in the adaptive tree as it stands at the segment's start. False on a
// fault of its own (faultAt_ says where): no path that it can vouch for.
bool Encoder::ParseOptimal(std::vector<Token>* out) {
  uint32_t symbolCost[SYMBOL_COUNT];
  for (int s = 0; s < SYMBOL_COUNT; s++) symbolCost[s] = CodeLength(s);
  uint32_t positionCost[64];
  for (unsigned u = 0; u < 64; u++) positionCost[u] = Positions().length[u] + 6u;

  uint64_t end = window_.End();
  uint64_t parseEnd = std::min(end, at_ + SEGMENT + LOOKAHEAD);
  unsigned n = static_cast<unsigned>(parseEnd - at_);
  unsigned commit = parseEnd == end ? n : SEGMENT;
  if (!store_.DropBefore(at_)) {
    faultAt_ = at_ - PREFIX;
    return false;
  }
  store_.FillTo(parseEnd);
  std::fill(price_.begin(), price_.begin() + n + 1, INFINITE_COST);
  price_[0] = 0;
  work_ += n;
  bool plantHere = plant_ == EncodeOptions::Plant::UnpricedParseEnd && at_ > PREFIX;

  unsigned insideLongCopy = 0;  // positions before this are not expanded
  for (unsigned i = 0; i < n; i++) {
    if (i < insideLongCopy) continue;
    uint64_t a = at_ + i;
    uint32_t p = price_[i];
    if (p == INFINITE_COST) continue;  // unreachable; nothing may be priced from it
    unsigned char literal = window_[a];
    if (p + symbolCost[literal] < price_[i + 1]) {
      price_[i + 1] = p + symbolCost[literal];
      stepLength_[i + 1] = 1;
      stepValue_[i + 1] = literal;
    }
    int count = 0;
    const Match* matches = store_.At(a, &count);
    unsigned cap = std::min<unsigned>(MAX_COPY, n - i);
    unsigned length = MIN_COPY;
    for (int k = 0; k < count && length <= cap; k++) {
      uint32_t base = p + positionCost[(matches[k].distance - 1) >> 6];
      for (unsigned last = std::min(matches[k].length, cap); length <= last; length++) {
        uint32_t c = base + symbolCost[LENGTH_SYMBOL_BASE + length];
        if (c < price_[i + length]) {
          price_[i + length] = c;
          stepLength_[i + length] = static_cast<uint16_t>(length);
          stepValue_[i + length] = static_cast<uint16_t>(matches[k].distance);
        }
      }
    }
    // A copy this long is taken without expanding the positions it covers,
    // so the position it reaches must be priced: the copy is cut at the
    // parse's end, and one cut below the shortest copy prices nothing.
    if (count > 0 && matches[count - 1].length >= NICE_LENGTH) {
      unsigned reach = std::min(matches[count - 1].length, cap);
      if (reach >= MIN_COPY) insideLongCopy = i + reach;
    }
  }

  if (plantHere) price_[n] = INFINITE_COST;

  // The path to the end of the look-ahead; what lies beyond the segment is
  // parsed again with the next one. Each step must come from this parse (a
  // priced position), be a literal or a copy's length and land on a priced
  // position: anything else is a fault of the parse, never followed.
  size_t first = out->size();
  for (unsigned i = n; i > 0;) {
    unsigned step = stepLength_[i];
    bool sound = price_[i] != INFINITE_COST && step >= 1 && step <= i &&
                 (step == 1 || (step >= MIN_COPY && step <= MAX_COPY)) && price_[i - step] != INFINITE_COST;
    if (!sound) {
      faultAt_ = at_ + i - PREFIX;
      return false;
    }
    out->push_back({at_ + i - step, 0, static_cast<uint16_t>(step), stepValue_[i]});
    i -= step;
  }
  std::reverse(out->begin() + first, out->end());
  size_t keep = first + 1;
  while (keep < out->size() && (*out)[keep].at < at_ + commit) keep++;
  out->resize(keep);
  return true;
}

// Whether t, sent next, gives exactly the input's next bytes from what the
// decoder's ring holds by then (never its tail from the previous member):
// no fault of the finder, the parse or a marker fix reaches the stream.
bool Encoder::IsSound(const Token& t) const {
  if (t.at != at_ || t.at >= window_.End()) return false;
  if (t.length == 1) return t.value == window_[t.at];
  if (t.length < MIN_COPY || t.length > MAX_COPY || t.length > window_.End() - t.at) return false;
  if (t.value < 1 || t.value > MAX_DISTANCE || t.value > t.at) return false;
  return std::memcmp(window_.At(t.at), window_.At(t.at - t.value), t.length) == 0;
}

Encoder::FixOutcome Encoder::Fault(const char* what) {
  if (faultWhat_ == nullptr) {
    faultWhat_ = what;
    if (faultAt_ == NONE) faultAt_ = at_ - PREFIX;
  }
  return FIX_FAULT;
}

// Tests only: the next copy of the segment gets another source.
void Encoder::PlantWrongCopySource(std::vector<Token>* segment) {
  for (Token& t : *segment)
    if (t.length > 1 && t.value < MAX_DISTANCE) {
      t.value++;
      plant_ = EncodeOptions::Plant::None;
      return;
    }
}

EncodeResult Encoder::FaultResult() const {
  EncodeResult result;
  result.internalFault = true;
  result.stats = stats_;
  char text[320];
  std::snprintf(text, sizeof text,
                "internal fault of the encoder near input byte %llu (%s parse): %s; the member is not "
                "usable; please report it with this file, and try --parse %s meanwhile",
                static_cast<unsigned long long>(faultAt_), parse_ == ParseMode::Greedy ? "greedy" : "optimal",
                faultWhat_, parse_ == ParseMode::Greedy ? "optimal" : "greedy");
  result.error = text;
  return result;
}

// Sends the codes of a segment, checked, until a marker in the coded bytes
// (the parse goes on from where its fix left off) or a fault. False when
// no fix for a marker was found.
bool Encoder::SendSegment(const std::vector<Token>& segment) {
  for (const Token& t : segment) {
    if (!IsSound(t)) {
      Fault("the parse chose a code that does not give the input's bytes");
      return true;
    }
    EmitToken(t);
    if (markerAt_ != NONE) return OnMarker() != FIX_EXHAUSTED;
    if (problem_.active && CompleteBytes() > problem_.markerEnd) {
      problem_.active = false;
      stats_.markerFixes++;
    }
  }
  return true;
}

EncodeResult Encoder::Run() {
  EncodeResult result;
  uint32_t length = static_cast<uint32_t>(size_);
  for (int i = 0; i < MEMBER_LENGTH_BYTES; i++) PushByte(static_cast<unsigned char>(length >> (8 * i)));
  if (markerAt_ != NONE) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "cannot be carried: its length, %u bytes (0x%08X), is itself the marker's four bytes; "
                  "make it a byte longer or shorter",
                  length, length);
    result.error = text;
    return result;
  }
  InitCodeTree();
  window_.Cover(0, at_ + SEGMENT + LOOKAHEAD + MAX_COPY);
  finder_.Reset(at_);
  store_.Reset(at_);

  std::vector<Token> segment;
  while (at_ < window_.End() && faultWhat_ == nullptr) {
    if (!Trim()) break;
    TakeCheckpoint();
    stats_.peakHeldBytes = std::max(stats_.peakHeldBytes, HeldBytes());
    window_.Cover(LowWater(), at_ + SEGMENT + LOOKAHEAD + MAX_COPY);
    segment.clear();
    if (parse_ == ParseMode::Greedy ? !ParseGreedy(&segment) : !ParseOptimal(&segment)) {
      Fault("the parse found no sound path through its segment");
      break;
    }
    if (plant_ == EncodeOptions::Plant::WrongCopySource && at_ > PREFIX) PlantWrongCopySource(&segment);
    if (!SendSegment(segment)) return Refusal();
  }
  if (faultWhat_ == nullptr && !sinkFailed_ && !Finish())
    Fault("the last byte could not be chosen to keep the marker out");
  stats_.work = Work();
  if (faultWhat_ != nullptr) return FaultResult();
  if (sinkFailed_) {
    result.sinkFailed = true;
    return result;
  }
  if (problem_.active) stats_.markerFixes++;  // the stream ended before it again
  if (!Flush(CompleteBytes())) {
    result.sinkFailed = true;
    return result;
  }
  stats_.memberBytes = outBase_;
  stats_.literals = counts_.literals;
  stats_.copies = counts_.copies;
  stats_.maxCodeBits = counts_.maxCodeBits;
  stats_.rebuilds = counts_.rebuilds;
  result.ok = true;
  result.stats = stats_;
  return result;
}

}  // namespace encoding

EncodeResult EncodeMember(const unsigned char* data, uint64_t size, const EncodeOptions& options,
                          const ByteSink& sink) {
  EncodeResult result;
  if (size == 0) {
    result.error = "is empty: a member must hold at least one byte";
    return result;
  }
  if (size > MEMBER_SIZE_LIMIT) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "is 4 GiB or larger (%llu bytes): a member's length is a 32-bit field",
                  static_cast<unsigned long long>(size));
    result.error = text;
    return result;
  }
  encoding::Encoder encoder(data, size, options, sink);
  return encoder.Run();
}

EncodeResult EncodeMemberToVector(const unsigned char* data, uint64_t size,
                                  const EncodeOptions& options, std::vector<unsigned char>* out) {
  out->clear();
  return EncodeMember(data, size, options, [out](const unsigned char* p, size_t n) {
    out->insert(out->end(), p, p + n);
    return true;
  });
}
