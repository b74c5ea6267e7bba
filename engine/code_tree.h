// The adaptive code's tree as the decoding loop counts it: its top table,
// the exchange of two nodes, and the count of a symbol up to the root. The
// loop (member_decoding.h) and the stream's own steps (member_decoder.cpp,
// UpdateCodeTree) both count with it; its procedures are defined in
// member_decoder.cpp, with the state they change.
#pragma once

#include <cstddef>
#include <cstdint>

#include "member_decoder.h"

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
