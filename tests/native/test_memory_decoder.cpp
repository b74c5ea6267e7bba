// The builder decodes a member held in memory with the installer's decoding
// loop and a bit source of its own: on every kind of stream it must do
// exactly what DecodeMember does on a stream of the same bytes (the
// comparison is tests/support/decoding_paths.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "decoding_paths.h"
#include "engine/member_decoder.h"
#include "member_stream_builder.h"
#include "tools/encoder/encoder.h"

namespace {

struct Case {
  std::string name;
  std::string member;
};

std::string Encoded(const std::string& data, ParseMode parse) {
  EncodeOptions options;
  options.parse = parse;
  std::vector<unsigned char> member;
  EncodeResult r = EncodeMemberToVector(reinterpret_cast<const unsigned char*>(data.data()), data.size(), options,
                                        &member);
  EXPECT_TRUE(r.ok) << r.error;
  return std::string(member.begin(), member.end());
}

std::string WithLength(std::string member, uint32_t length) {
  for (int i = 0; i < 4; i++) member[i] = static_cast<char>(length >> (8 * i));
  return member;
}

// A literal and then count copies of length bytes from position: output
// long enough to be handed over in several blocks, with copies that reach
// back across each hand-over.
std::string LongRepeat(int count, int length, int position) {
  std::vector<Code> codes = {Literal('r')};
  codes.insert(codes.end(), static_cast<size_t>(count), Copy(length, position));
  return BuildMemberStream(static_cast<uint32_t>(1 + length * count), codes);
}

std::vector<Case> Cases() {
  std::mt19937 rng(11);
  std::string text, random(3000, 0), program, everyByte, skewed;
  for (int i = 0; text.size() < 6000; i++) text += "word" + std::to_string(rng() % 50) + (i % 9 ? " " : "\r\n");
  for (char& c : random) c = static_cast<char>(rng());
  for (int i = 0; program.size() < 8000; i++)
    program += i < 40 ? random.substr(static_cast<size_t>(i) * 50, 100) : std::string(100, '\0');
  for (int k = 0; k < 3 * 256; k++) everyByte.push_back(static_cast<char>(k));
  std::geometric_distribution<int> geometric(0.08);
  while (skewed.size() < 40000) skewed.push_back(static_cast<char>(std::min(geometric(rng), 255)));

  std::vector<Case> cases = {
      {"a literal and a copy of it", BuildMemberStream(40, {Literal('m'), Copy(39, 0)})},
      {"first copies read the leading spaces and the tail of the ring", BuildMemberStream(
                                                                           70, {Copy(60, 4095), Copy(10, 4035)})},
      {"a copy runs to its end past the length", BuildMemberStream(2, {Literal('z'), Copy(4, 0)})},
      {"every byte as a literal", LiteralMemberStream(everyByte)},
      {"the deepest tree, codes of 17 bits and more", LiteralMemberStream(DeepTreeData() + "\xFF\x01\xFF")},
      {"rebuilds of the tree", LiteralMemberStream(skewed)},
      {"zeros: the longest copies", Encoded(std::string(5000, '\0'), ParseMode::Optimal)},
      {"3 MB of one byte, handed over in blocks", LongRepeat(50000, 60, 0)},
      {"copies from 4,096 bytes back, over 2 MB", LongRepeat(40000, 60, 4095)},
      {"copies from 17 bytes back, over 2 MB", LongRepeat(60000, 37, 16)},
      {"copies from 9 bytes back, over 2 MB", LongRepeat(40000, 59, 8)},
  };
  for (ParseMode parse : {ParseMode::Optimal, ParseMode::Greedy}) {
    const char* how = parse == ParseMode::Optimal ? " (optimal)" : " (greedy)";
    cases.push_back({std::string("text") + how, Encoded(text, parse)});
    cases.push_back({std::string("random bytes") + how, Encoded(random, parse)});
    cases.push_back({std::string("a program's code and zeros") + how, Encoded(program, parse)});
  }
  // Cut short by up to 12 bytes: the codes run into zeros past the end.
  std::string whole = Encoded(text, ParseMode::Optimal);
  for (size_t cut = 1; cut <= 12; cut++)
    cases.push_back({"text cut short by " + std::to_string(cut) + " bytes", whole.substr(0, whole.size() - cut)});
  // Around the eight bytes the reader loads at once: members of 1 to 20
  // coded bytes, any length they may claim.
  for (uint32_t coded = 1; coded <= 20; coded++) {
    std::string bytes(4 + coded, 0);
    for (size_t i = 4; i < bytes.size(); i++) bytes[i] = static_cast<char>(rng());
    for (uint32_t length : {1u, coded, coded * MAX_OUTPUT_PER_CODED_BYTE})
      cases.push_back({std::to_string(coded) + " random coded bytes for " + std::to_string(length),
                       WithLength(bytes, length)});
  }
  for (int k = 0; k < 60; k++) {
    std::string bytes(4 + 1 + rng() % 2000, 0);
    for (size_t i = 4; i < bytes.size(); i++) bytes[i] = static_cast<char>(rng());
    uint32_t most = static_cast<uint32_t>(bytes.size() - 4) * MAX_OUTPUT_PER_CODED_BYTE;
    cases.push_back({"random stream " + std::to_string(k), WithLength(bytes, 1 + rng() % most)});
  }
  return cases;
}

TEST(MemoryDecoder, DoesWhatTheInstallersDecoderDoes) {
  for (const Case& c : Cases()) {
    ASSERT_TRUE(BuilderTakesMember(c.member)) << c.name;
    uint32_t length = 0;
    for (int i = 0; i < 4; i++) length |= static_cast<uint32_t>(static_cast<unsigned char>(c.member[i])) << (8 * i);
    for (uint32_t width : {0u, 1u, 100u, 437u}) {
      for (uint64_t limit : {UINT64_MAX, static_cast<uint64_t>(length / 2), uint64_t{1}}) {
        // The ring's tail is whatever the member before left; bytes that
        // are not spaces show where a path reads it.
        for (int i = RING_START; i < RING_SIZE; i++) decoder.ring[i] = static_cast<unsigned char>(i * 7);
        EXPECT_EQ(DecodingPathsDiffer(c.member, width, limit), "")
            << c.name << ", bar of " << width << " pixels, target refusing from byte " << limit;
      }
    }
  }
}

}  // namespace
