/*
 * Encodes codes into bits by reading the engine's global decoder tree and updating it after each
 * symbol, in step with what a decoder will do. Building a stream therefore resets and changes that
 * shared tree.
 */
#include "member_stream_builder.h"

#include "engine/member_decoder.h"

namespace {

struct BitWriter {
  std::string bytes;
  int used = 0;  // bits used in the last byte
  void Put(int bit) {
    if (used == 0) bytes.push_back(0);
    // Bits fill a byte from the top: 1, 0, 1 gives 0xA0.
    if (bit) bytes.back() = static_cast<char>(bytes.back() | (0x80 >> used));
    used = (used + 1) & 7;
  }
  void PutBits(unsigned value, int count) {
    for (int i = count - 1; i >= 0; i--) Put((value >> i) & 1);
  }
};

// Climbs from the symbol's leaf to the root, which yields the code backwards, so the bits are
// written in reverse. The tree is updated only afterwards, since the decoder knows the symbol only
// once its code is read.
void PutSymbol(BitWriter* out, int symbol) {
  std::vector<int> bits;
  for (int k = decoder.parent[symbol + NODE_COUNT]; k != ROOT_NODE;) {
    int p = decoder.parent[k];
    bits.push_back(decoder.child[p] == k ? 0 : 1);
    k = p;
  }
  for (auto it = bits.rbegin(); it != bits.rend(); ++it) out->Put(*it);
  UpdateCodeTree(symbol);
}

void PutPosition(BitWriter* out, int position) {
  int upper = position >> 6;
  // The first index holding upper has the code in its top length bits. Position 1000 splits into
  // upper 15 and low bits 40; one above 4095 would run off the table.
  int index = 0;
  while (PositionUpperTable[index] != upper) index++;
  int length = PositionLengthTable[index];
  out->PutBits(static_cast<unsigned>(index) >> (8 - length), length);
  out->PutBits(static_cast<unsigned>(position) & 63, 6);
}

}  // namespace

std::string BuildMemberStream(uint32_t length, const std::vector<Code>& codes) {
  std::string stream;
  for (int i = 0; i < 4; i++) stream.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  InitCodeTree();
  BitWriter bits;
  for (const Code& c : codes) {
    PutSymbol(&bits, c.symbol);
    if (c.symbol >= 256) PutPosition(&bits, c.position);
  }
  return stream + bits.bytes;
}

std::string LiteralMemberStream(const std::string& data) {
  std::vector<Code> codes;
  for (unsigned char c : data) codes.push_back(Literal(c));
  return BuildMemberStream(static_cast<uint32_t>(data.size()), codes);
}

std::string DeepTreeData() {
  const int chained = 9;
  std::vector<long> counts;
  long chain = SYMBOL_COUNT - chained, previous = chain;
  for (int j = 0; j < chained; j++) {
    // With 314 symbols the chain starts at 305 and the weights run 306, 306, 612, 918.
    long weight = previous + 1;
    counts.push_back(weight - 1);  // every leaf starts at weight 1
    previous = chain;
    chain += weight;
  }
  std::string data;
  for (bool more = true; more;) {
    more = false;
    for (int s = 0; s < chained; s++)
      if (counts[s] > 0) {
        counts[s]--;
        data.push_back(static_cast<char>(s));
        more = true;
      }
  }
  return data;
}
