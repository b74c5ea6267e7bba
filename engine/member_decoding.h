// The decoding of a member's codes, shared by the installer's DecodeMember,
// which takes its bits a byte at a time from a stdio stream, and the
// builder, which takes them from a member held in memory. Only the source
// of the bits differs; the tree and its top table, the walk, the update,
// the ring, the output and the progress are this one code, so the two
// cannot drift apart.
//
// A bit source R is a record with these plain functions overloaded on it:
//   StartBits(R&)           what the first bit taken reads, after InitCodeTree
//   StartCode(R&)           whatever comes before the bits of each code
//   PeekTopBits(const R&)   the next TOP_BITS bits, already held
//   SkipBits(R&, n)         drops n (at most TOP_BITS) held bits
//   WalkBit(R&)             the next bit of a walk down the tree
//   EndWalk(R&)             after the walk's last bit
//   TakeByte(R&)            the next 8 bits
//   TakeBits(R&, n)         the next n bits, 1 to 6
//   StoreBits(const R&)     the bits still held, into decoder.bitBuffer and
//                           decoder.bitCount, as NextBit would have left them
// The bits are those NextBit and NextByte give; every code leaves at least
// 8 bits held, as the refill rule does.
//
// A byte target T is a record with these, and the ring of recent output
// (decoder.ring, or a window of its own that it leaves there as the ring):
//   StartTarget(T&)         once the ring's first RING_START bytes are
//                           spaces: the ring as the member begins, its next
//                           write at RING_START
//   StartOutput(T&)         whatever comes before the bytes of each code, at
//                           most MAX_COPY of them; false when the target
//                           has failed
//   PutLiteral(T&, c)       writes c; false when the target has failed
//   PutCopy(T&, p, n)       writes the n bytes that begin p + 1 bytes back
//                           (the copy may overlap itself: each byte it
//                           writes is a source at once); false when the
//                           target has failed
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "member_decoder.h"
#include "ui_seam.h"

// The top of the tree as a table: the next TOP_BITS bits of a code, looked
// up at once, give the node the walk has reached after them, or the leaf it
// ended on, and how many bits that took. The nodes whose child entries the
// table was made from are marked in inTop; an exchange of one of them, or a
// rebuild, makes the table again. Near the root the weights differ most, so
// that is rare (a few codes in a thousand), and a walk has five fewer
// branches and chained loads. A deeper table is made again so often that it
// costs more than it saves.
const unsigned TOP_BITS = 5;
const unsigned TOP_SHIFT = 10;  // entry: node | bits taken << TOP_SHIFT
struct CodeTreeTop {
  uint16_t entry[1u << TOP_BITS];
  unsigned char inTop[NODE_COUNT];
  uint16_t marked[1u << TOP_BITS];  // the nodes set in inTop
  unsigned markedCount;
};
extern CodeTreeTop codeTreeTop;

// Makes the table from the tree as it stands.
void MakeTop();

// Node n, of weight w, is to be counted but the next node weighs w too: n
// changes places with the highest node of that weight, l, which then takes
// the count (n keeps weight w, as l had). Returns l.
unsigned ExchangeNodes(unsigned n, unsigned w);

// n, as the compiler cannot follow it. The update's climb to the root is a
// chain of loads, parent[n] giving the next n: with n hidden, the load's
// address is formed from n itself, one step of the chain, instead of from
// a doubled n shared with the weights' addresses, which adds an operation
// to every step.
inline size_t Hidden(size_t n) {
#if defined(__GNUC__)
  __asm__("" : "+r"(n));
#endif
  return n;
}

// Counts the symbol at leaf node n and its ancestors, exchanging nodes to
// keep the weights in order. The root, whose weight only grows, ends it.
// With TRACK, returns whether an exchanged node was one the top table
// was made from.
template <bool TRACK>
inline unsigned CountFrom(unsigned n) {
  uint16_t* weight = decoder.weight;
  const uint16_t* parent = decoder.parent;
  unsigned touched = 0;
  do {
    unsigned w = weight[n];
    if (w == weight[n + 1]) {
      unsigned l = ExchangeNodes(n, w);
      if (TRACK) touched |= codeTreeTop.inTop[n] | codeTreeTop.inTop[l];
      n = l;
    } else {
      weight[n] = static_cast<uint16_t>(w + 1);
    }
    n = parent[Hidden(n)];
  } while (n != ROOT_NODE);
  ++weight[ROOT_NODE];
  return touched;
}

// UpdateCodeTree for the symbol whose leaf the walk ended on, keeping the
// top table right.
inline void CountDecoded(int symbol, unsigned leaf) {
  if (decoder.weight[ROOT_NODE] == WEIGHT_LIMIT) {
    RebuildCodeTree();
    MakeTop();
    leaf = decoder.parent[symbol + NODE_COUNT];
  }
  if (CountFrom<true>(leaf)) MakeTop();
}

// The walk of a code: the top table, then a bit at a time. *leaf is the
// leaf's node; returns its symbol.
template <class Bits>
inline int WalkFromTop(Bits& r, unsigned* leaf) {
  unsigned e = codeTreeTop.entry[PeekTopBits(r)];
  SkipBits(r, e >> TOP_SHIFT);
  // Each step is one load: the bit picks the array's base (child or
  // child + 1) apart from the chain, so n goes straight into the next
  // address.
  const uint16_t* const base[2] = {decoder.child, decoder.child + 1};
  unsigned node = e & ((1u << TOP_SHIFT) - 1);
  unsigned n = decoder.child[node];
  while (n < NODE_COUNT) {
    unsigned bit = WalkBit(r);
    node = n + bit;
    n = base[bit][n];
  }
  EndWalk(r);
  *leaf = node;
  return static_cast<int>(n - NODE_COUNT);
}

// The upper six bits of a copy's position from its prefix code, then the
// lower six.
template <class Bits>
inline int ReadCopyPosition(Bits& r) {
  unsigned b = TakeByte(r);
  unsigned upper = PositionUpperTable[b];
  unsigned more = PositionLengthTable[b] - 2u;
  b = (b << more) | TakeBits(r, more);
  return static_cast<int>(upper * 64 + (b & 63));
}

// Everything of DecodeMember after the length has passed its checks: the
// initial tree and ring, then codes until length bytes are written to
// target, drawing the file bar. The loop keeps the bit buffer and the
// counts in locals, the target its place in the ring, and stores the bit
// buffer back whenever it returns. Returns 1, or 0 at once when the target
// fails (the code that failed has been counted in the tree).
template <class Bits, class Target>
int DecodeCodes(Bits& r, Target& target, uint32_t length) {
  InitCodeTree();
  std::memset(decoder.ring, ' ', RING_START);

  uint32_t width = UiFileBarWidth();
  uint32_t step = width ? length / width : length;
  if (step == 0) step = 1;
  // count % step, kept up to date without a division per code; a code adds
  // at most MAX_COPY bytes, so one subtraction does when step is larger.
  const bool smallStep = step <= MAX_COPY;
  uint32_t sinceStep = 0;

  StartTarget(target);
  StartBits(r);
  MakeTop();
  uint32_t count = 0;
  while (count < length) {
    StartCode(r);
    unsigned leaf;
    int s = WalkFromTop(r, &leaf);
    if (!StartOutput(target)) {
      CountDecoded(s, leaf);
      StoreBits(r);
      return 0;
    }
    // The bytes before the update: neither needs the other, and the
    // update's mispredicted branches then discard none of the copying.
    uint32_t produced;
    bool written;
    if (s < 256) {
      written = PutLiteral(target, static_cast<unsigned char>(s));
      produced = 1;
    } else {
      unsigned position = static_cast<unsigned>(ReadCopyPosition(r));
      produced = static_cast<uint32_t>(s - (255 - COPY_THRESHOLD));
      written = PutCopy(target, position, produced);
    }
    CountDecoded(s, leaf);
    if (!written) {
      StoreBits(r);
      return 0;
    }
    count += produced;
    bool onStep;
    if (smallStep) {
      onStep = count % step == 0;
    } else {
      sinceStep += produced;
      if (sinceStep >= step) sinceStep -= step;
      onStep = sinceStep == 0;
    }
    if (onStep) UiPaintFileProgress(count, length);
  }
  StoreBits(r);
  UiEraseFileBar();
  return 1;
}
