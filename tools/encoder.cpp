#include "encoder.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "member_decoder.h"
#include "payload_format.h"

namespace {

// Every member's ring starts with RING_START spaces and is written from
// there on. We parse over E: those spaces followed by the input, so E index
// a is ring index a mod RING_SIZE. A copy may read E from index 0 on; it
// never reaches behind it, into the ring tail the previous member left.
constexpr uint64_t PREFIX = RING_START;
constexpr unsigned MAX_DISTANCE = RING_SIZE;  // position p = distance - 1
constexpr unsigned MIN_COPY = COPY_THRESHOLD + 1;
constexpr int LENGTH_SYMBOL_BASE = 256 - MIN_COPY;  // symbol = base + length

constexpr unsigned SEGMENT = 4096;    // input bytes parsed under one cost table
constexpr unsigned LOOKAHEAD = 256;   // parsed past it, so a segment's end cuts no copy short
constexpr unsigned NICE_LENGTH = MAX_COPY;  // a copy this long is taken without looking inside it
constexpr unsigned KEEP_SEGMENTS = 16;      // how far back a marker fix may reach
constexpr size_t WINDOW_CAPACITY = size_t(1) << 20;
constexpr int HASH_BITS = 12;  // a small table: the window holds only 4096 positions
constexpr unsigned TREE_STEPS = 256;  // nodes one insertion may visit
constexpr unsigned FIX_TOKENS = 48;          // tokens tried, newest first, per marker
constexpr size_t SAME_LENGTH_ALTERNATIVES = 3;
constexpr unsigned WORK_BYTES_SEARCHED = 64;  // bytes searched for another code, per unit of work
constexpr uint64_t NONE = ~0ull;
constexpr uint32_t INFINITE_COST = ~0u;

// A slice of E held in memory, refilled from the input as the parse moves on.
class Window {
 public:
  Window(const unsigned char* input, uint64_t size) : input_(input), end_(PREFIX + size) {}

  uint64_t End() const { return end_; }

  // Makes E[lo, hi) readable (hi clamped to the end); lo never decreases.
  void Cover(uint64_t lo, uint64_t hi) {
    hi = std::min(hi, end_);
    if (!buffer_.empty() && lo >= base_ && hi <= base_ + buffer_.size()) return;
    uint64_t size = std::min<uint64_t>(std::max<uint64_t>(WINDOW_CAPACITY, hi - lo), end_ - lo);
    buffer_.resize(size);
    uint64_t spaces = lo < PREFIX ? std::min(PREFIX, lo + size) - lo : 0;
    std::memset(buffer_.data(), ' ', spaces);
    if (size > spaces) std::memcpy(buffer_.data() + spaces, input_ + (lo + spaces - PREFIX), size - spaces);
    base_ = lo;
  }

  unsigned char operator[](uint64_t a) const { return buffer_[a - base_]; }
  const unsigned char* At(uint64_t a) const { return buffer_.data() + (a - base_); }

 private:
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
  void Reset(uint64_t at) {
    std::fill(head_.begin(), head_.end(), NONE);
    next_ = at > MAX_DISTANCE ? at - MAX_DISTANCE : 0;
    // A position whose every byte a copy may reach is a leading space
    // replaces the one before it in its tree, whole: of those only the last
    // needs inserting. (at is never before the first input byte.)
    next_ = std::max(next_, PREFIX - MAX_COPY);
    SkipTo(at);
  }

  void SkipTo(uint64_t at) {
    for (; next_ < at; next_++) Insert(next_, nullptr);
  }

  uint64_t Inserts() const { return inserts_; }

  // The sources for a copy at 'at', by rising length, none longer than cap.
  int Matches(uint64_t at, unsigned cap, Match* out) {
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

 private:
  static constexpr size_t CYCLE = size_t(1) << 13;  // > MAX_DISTANCE

  int Insert(uint64_t pos, Match* out) {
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
  void FillTo(uint64_t upTo) {
    Match found[MAX_COPY];
    for (uint64_t a = base_ + Count(); a < upTo; a++) {
      int n = finder_.Matches(a, MAX_COPY, found);
      matches_.insert(matches_.end(), found, found + n);
      offsets_.push_back(static_cast<uint32_t>(matches_.size()));
    }
  }

  // False when 'at' lies before what is kept: the finder has moved on.
  bool DropBefore(uint64_t at) {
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

struct Token {
  uint64_t at;        // E index of the first byte it produces
  uint64_t startBit;  // where its code starts in the member stream
  uint16_t length;    // 1: a literal
  uint16_t value;     // the literal byte, or the copy's distance
};

int SymbolOf(const Token& t) { return t.length == 1 ? t.value : LENGTH_SYMBOL_BASE + t.length; }

// The counters a rollback must wind back with the tree.
struct StreamCounts {
  uint64_t literals = 0;
  uint64_t copies = 0;
  uint32_t maxCodeBits = 0;
  uint32_t rebuilds = 0;
};

struct Checkpoint {
  uint64_t token;  // absolute index of the first token behind it
  uint64_t at;
  uint16_t weight[NODE_COUNT + 1];
  uint16_t child[NODE_COUNT];
  uint16_t parent[PARENT_COUNT];
  StreamCounts counts;
};

struct FixCandidate {
  uint64_t token;  // absolute index of the token to replace
  Token replacement;
};

// A marker found in the coded bytes, and the parses still to try around
// it: other codes for the tokens at or before it, newest token first.
struct MarkerProblem {
  bool active = false;
  uint64_t markerEnd = 0;  // index of the marker's last byte in the member
  uint64_t nextToken = 0;  // tokens below this one are still to be tried
  unsigned tokensTried = 0;
  std::vector<FixCandidate> pending;  // the codes of the token being tried
  size_t next = 0;
};

class Encoder {
 public:
  Encoder(const unsigned char* data, uint64_t size, const EncodeOptions& options, const ByteSink& sink)
      : size_(size), parse_(options.parse), sink_(sink), window_(data, size), finder_(window_), store_(finder_),
        fixBudget_(options.fixWorkBase + options.fixWorkPerByte * size), plant_(options.plant) {
    if (options.marker) {
      std::memcpy(marker_, options.marker, MARKER_LENGTH);
    } else {
      BuildMarker(marker_);
    }
  }

  EncodeResult Run();

 private:
  uint64_t CompleteBytes() const { return outBase_ + (out_.size() - outStart_); }
  uint64_t TotalBits() const { return CompleteBytes() * 8 + accBits_; }
  uint64_t TokenEnd() const { return tokenBase_ + tokens_.size(); }
  uint64_t Work() const { return work_ + finder_.Inserts(); }
  bool FixBudgetLeft() const { return Work() <= fixBudget_; }
  // What the encoder holds besides its fixed tables and the input's window.
  uint64_t HeldBytes() const {
    return tokens_.size() * sizeof(Token) + checkpoints_.size() * sizeof(Checkpoint) + out_.capacity() +
           states_.capacity() + store_.Bytes() + problem_.pending.capacity() * sizeof(FixCandidate);
  }
  uint64_t LowWater() const {
    uint64_t at = checkpoints_.empty() ? at_ : checkpoints_.front().at;
    return at > MAX_DISTANCE ? at - MAX_DISTANCE : 0;
  }

  bool CompletesMarker(unsigned char b, int32_t* state) const;
  void PushByte(unsigned char b);
  uint32_t RecentBehind(size_t end) const;
  void PutBits(uint64_t code, unsigned length);
  void CountSymbol(int symbol, unsigned length);
  void EmitToken(Token t);
  void Replay(const Token& t);
  void TakeCheckpoint();
  bool RollbackTo(uint64_t token);
  void TruncateOutput(uint64_t bit);
  bool Flush(uint64_t upToByte);
  bool Trim();
  bool ParseGreedy(std::vector<Token>* out);
  bool ParseOptimal(std::vector<Token>* out);
  std::vector<Token> Alternatives(const Token& t, uint64_t* work) const;
  void StartProblem(uint64_t markerEnd);
  bool NextCandidate(FixCandidate* candidate);
  enum FixOutcome { FIX_DONE, FIX_EXHAUSTED, FIX_FAULT };
  FixOutcome OnMarker();
  bool IsSound(const Token& t) const;
  FixOutcome Fault(const char* what);
  EncodeResult FaultResult() const;
  EncodeResult Refusal() const;
  void PlantWrongCopySource(std::vector<Token>* segment);
  bool SendSegment(const std::vector<Token>& segment);
  bool Finish();

  uint64_t size_;
  ParseMode parse_;
  const ByteSink& sink_;
  char marker_[MARKER_BUFFER] = {};
  Window window_;
  MatchFinder finder_;
  MatchStore store_;

  uint64_t at_ = PREFIX;  // next E index to encode

  // Member bytes not yet handed to the sink, and the matcher state after each.
  std::vector<unsigned char> out_;
  std::vector<unsigned char> states_;
  size_t outStart_ = 0;
  uint64_t outBase_ = 0;  // member index of out_[outStart_]
  int32_t baseState_ = 0;
  int32_t state_ = 0;     // the reader's matcher after the last whole byte
  uint32_t recent_ = 0;      // the last four whole bytes, the newest lowest
  uint32_t baseRecent_ = 0;  // the same behind out_[outStart_ - 1]
  uint64_t acc_ = 0;      // bits of the unfinished byte, the newest lowest
  unsigned accBits_ = 0;
  uint64_t markerAt_ = NONE;  // first marker completed since last looked at

  std::deque<Token> tokens_;
  uint64_t tokenBase_ = 0;
  std::deque<Checkpoint> checkpoints_;
  StreamCounts counts_;
  EncodeStats stats_;
  MarkerProblem problem_;
  bool sinkFailed_ = false;
  const char* faultWhat_ = nullptr;  // the encoder's own fault, once caught
  uint64_t faultAt_ = NONE;          // input byte near which it was caught
  uint64_t work_ = 0;                // units of work besides the finder's insertions
  uint64_t fixBudget_;               // work after which no marker fix is tried
  EncodeOptions::Plant plant_;

  // Scratch of the optimal parse.
  std::vector<uint32_t> price_ = std::vector<uint32_t>(SEGMENT + LOOKAHEAD + 1);
  std::vector<uint16_t> stepLength_ = std::vector<uint16_t>(SEGMENT + LOOKAHEAD + 1);
  std::vector<uint16_t> stepValue_ = std::vector<uint16_t>(SEGMENT + LOOKAHEAD + 1);
};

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

void Encoder::CountSymbol(int symbol, unsigned length) {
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
  CountSymbol(symbol, length);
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
  CountSymbol(symbol, CodeLength(symbol));
  UpdateCodeTree(symbol);
}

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
  for (int i = 0; i < 4; i++) PushByte(static_cast<unsigned char>(length >> (8 * i)));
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

}  // namespace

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
  Encoder encoder(data, size, options, sink);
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
