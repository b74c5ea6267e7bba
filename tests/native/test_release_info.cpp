// What the builder reports about a published installer: its SHA-256 (the
// reference a downloaded copy is checked against) and what the PE header
// says about the file's size and its certificate table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/pe/release_info.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// FIPS 180-2 examples, and lengths around the padding's block boundary
// (55 bytes fit with the length in one block, 56 need two).
TEST(Sha256, KnownDigests) {
  struct Case {
    Bytes input;
    const char* digest;
  } cases[] = {
      {Text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {Bytes(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {Bytes(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {Bytes(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {Bytes(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {Bytes(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {Bytes(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {Bytes(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
      {Bytes(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(release::Sha256Hex(c.input.data(), c.input.size()), c.digest) << c.input.size() << " bytes";
}

TEST(Sha256, ParsesPublishedDigests) {
  std::string lower;
  EXPECT_TRUE(release::ParseSha256Hex("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015ad", &lower));
  EXPECT_EQ(lower, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  for (const char* bad : {"", "ba7816bf", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a",
                          "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015adff",
                          "ga7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})
    EXPECT_FALSE(release::ParseSha256Hex(bad, &lower)) << bad;
}

void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// A PE32 image of two sections, the last ending at 0x1400, with a
// certificate table of 0x208 bytes at 0x1400 (where signing puts it).
constexpr size_t PE_AT = 0x80, OPTIONAL_AT = PE_AT + 24, SECTIONS_AT = OPTIONAL_AT + 224;
Bytes SignedImage() {
  Bytes b(0x1608, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, PE_AT);
  std::memcpy(&b[PE_AT], "PE\0\0", 4);
  Put16(b, PE_AT + 6, 2);      // sections
  Put16(b, PE_AT + 20, 224);   // optional header size
  Put16(b, OPTIONAL_AT, 0x10b);
  Put32(b, OPTIONAL_AT + 64, 0x1234);  // checksum
  Put32(b, OPTIONAL_AT + 92, 16);      // directories
  Put32(b, OPTIONAL_AT + 96 + 4 * 8, 0x1400);
  Put32(b, OPTIONAL_AT + 96 + 4 * 8 + 4, 0x208);
  Put32(b, SECTIONS_AT + 16, 0x800);                // raw size
  Put32(b, SECTIONS_AT + 20, 0x400);                // raw offset
  Put32(b, SECTIONS_AT + 40 + 16, 0x800);
  Put32(b, SECTIONS_AT + 40 + 20, 0xC00);
  Put32(b, 0x1400, 0x208);
  Put16(b, 0x1404, 0x0200);
  Put16(b, 0x1406, 0x0002);
  return b;
}

TEST(PeFacts, TheHeaderGivesTheWholeFilesSizeEvenWhenCutShort) {
  Bytes image = SignedImage();
  release::PeFacts whole = release::ReadPeFacts(image.data(), image.size());
  ASSERT_TRUE(whole.isPe);
  EXPECT_EQ(whole.describedEnd, 0x1608u);
  EXPECT_FALSE(whole.endIsLowerBound);
  EXPECT_EQ(whole.headerChecksum, 0x1234u);
  EXPECT_EQ(whole.certOffset, 0x1400u);
  EXPECT_EQ(whole.certSize, 0x208u);
  EXPECT_EQ(whole.certRevision, 0x0200);
  EXPECT_EQ(whole.certType, 0x0002);

  // Cut inside the second section: the header still tells the full size.
  release::PeFacts cut = release::ReadPeFacts(image.data(), 0x1000);
  ASSERT_TRUE(cut.isPe);
  EXPECT_EQ(cut.describedEnd, 0x1608u);
  EXPECT_EQ(cut.certRevision, 0);  // the table itself is gone

  // Unsigned: the last section's end.
  Put32(image, OPTIONAL_AT + 96 + 4 * 8, 0);
  Put32(image, OPTIONAL_AT + 96 + 4 * 8 + 4, 0);
  EXPECT_EQ(release::ReadPeFacts(image.data(), image.size()).describedEnd, 0x1400u);
}

TEST(PeFacts, ASymbolTableCutBeforeItsStringsGivesALowerBound) {
  Bytes image = SignedImage();
  Put32(image, PE_AT + 4 + 8, 0x1000);  // symbols at 0x1000
  Put32(image, PE_AT + 4 + 12, 100);    // 100 symbols of 18 bytes: strings at 0x1708
  image.resize(0x1800);
  Put32(image, 0x1708, 0x40);
  release::PeFacts whole = release::ReadPeFacts(image.data(), image.size());
  EXPECT_EQ(whole.describedEnd, 0x1748u);
  EXPECT_FALSE(whole.endIsLowerBound);
  release::PeFacts cut = release::ReadPeFacts(image.data(), 0x1700);
  EXPECT_EQ(cut.describedEnd, 0x170Cu);
  EXPECT_TRUE(cut.endIsLowerBound);
}

TEST(PeFacts, WhatIsNoPeSaysSo) {
  Bytes image = SignedImage();
  struct Case {
    const char* name;
    size_t size;
    size_t at;
    unsigned char value;
  } cases[] = {
      {"too short for the DOS header", 0x30, 0, 'M'},
      {"no MZ", image.size(), 0, 'X'},
      {"no PE signature", image.size(), PE_AT + 1, 'X'},
      {"cut inside the section table", SECTIONS_AT + 50, 0, 'M'},
      {"unknown optional header", image.size(), OPTIONAL_AT + 1, 0x7F},
  };
  for (const Case& c : cases) {
    Bytes b = image;
    b[c.at] = c.value;
    EXPECT_FALSE(release::ReadPeFacts(b.data(), c.size).isPe) << c.name;
  }
}

}  // namespace
