// The encoder's one record and the types it works with, shared by its
// two halves: encoder.cpp (the parse and the member stream it is sent
// into) and marker_repair.cpp (other codes chosen where the coded bytes
// would hold the payload's marker). Nothing outside the encoder includes it.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "encoder/encoder.h"
#include "encoder/match_finder.h"
#include "member_decoder.h"
#include "payload_format.h"

namespace encoding {

constexpr int LENGTH_SYMBOL_BASE = 256 - MIN_COPY;  // symbol = base + length
constexpr unsigned SEGMENT = 4096;                  // input bytes parsed under one cost table
constexpr unsigned LOOKAHEAD = 256;                 // parsed past it, so a segment's end cuts no copy short

struct Token {
  uint64_t at;        // E index of the first byte it produces
  uint64_t startBit;  // where its code starts in the member stream
  uint16_t length;    // 1: a literal
  uint16_t value;     // the literal byte, or the copy's distance
};

inline int SymbolOf(const Token& t) { return t.length == 1 ? t.value : LENGTH_SYMBOL_BASE + t.length; }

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

  enum FixOutcome { FIX_DONE, FIX_EXHAUSTED, FIX_FAULT };

  // The stream and the parse (encoder.cpp).
  bool CompletesMarker(unsigned char b, int32_t* state) const;
  void PushByte(unsigned char b);
  uint32_t RecentBehind(size_t end) const;
  void PutBits(uint64_t code, unsigned length);
  void RecordSymbolStats(int symbol, unsigned length);
  void EmitToken(Token t);
  void Replay(const Token& t);
  void TruncateOutput(uint64_t bit);
  bool Flush(uint64_t upToByte);
  bool Trim();
  bool ParseGreedy(std::vector<Token>* out);
  bool ParseOptimal(std::vector<Token>* out);
  bool IsSound(const Token& t) const;
  FixOutcome Fault(const char* what);
  EncodeResult FaultResult() const;
  void PlantWrongCopySource(std::vector<Token>* segment);
  bool SendSegment(const std::vector<Token>& segment);

  // Marker repair: markers parsed out of the coded bytes and kept from
  // the member's end (marker_repair.cpp).
  void TakeCheckpoint();
  bool RollbackTo(uint64_t token);
  std::vector<Token> Alternatives(const Token& t, uint64_t* work) const;
  void StartProblem(uint64_t markerEnd);
  bool NextCandidate(FixCandidate* candidate);
  FixOutcome OnMarker();
  EncodeResult Refusal() const;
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

}  // namespace encoding
