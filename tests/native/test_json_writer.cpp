// The JSON the builder's --json reports are made of: strings from file
// names and sentences, escaped so that any bytes give a valid document,
// and the nesting of objects and arrays.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "tools/cli/json_writer.h"

namespace {

// Each case: the bytes, and the JSON string they must give.
TEST(JsonQuoted, EscapesWhatJsonRequiresAndKeepsValidUtf8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "\"\""},
      {"C:\\out dir\\setup32.exe", "\"C:\\\\out dir\\\\setup32.exe\""},
      {"say \"ok\"", "\"say \\\"ok\\\"\""},
      {std::string("a\0b\tc\n\x1f", 7), "\"a\\u0000b\\u0009c\\u000a\\u001f\""},
      {"\x7f/", "\"\x7f/\""},                                   // DEL and / need no escape
      {"\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x93\xa6", "\"\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x93\xa6\""},  // 2, 3, 4 bytes
      {"\xff\xfe", "\"\\u00ff\\u00fe\""},                       // never valid
      {"\xc0\xaf", "\"\\u00c0\\u00af\""},                       // overlong '/'
      {"\xe0\x80\xaf", "\"\\u00e0\\u0080\\u00af\""},            // overlong, three bytes
      {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},            // a surrogate
      {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},  // past U+10FFFF
      {"\xe2\x9c", "\"\\u00e2\\u009c\""},                       // cut short at the end
      {"\xc3(", "\"\\u00c3(\""},                                // a lead byte without its follower
      {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},             // U+10FFFF itself
      {"\xf5\x80\x80\x80", "\"\\u00f5\\u0080\\u0080\\u0080\""},  // no lead byte at all
  };
  for (const Case& c : cases) EXPECT_EQ(JsonQuoted(c.in), c.out) << c.out;
}

// The valid UTF-8 sequence at s[i], by its definition (the shortest form,
// no surrogates, at most U+10FFFF): its length, with its code point in *v;
// 0 when none starts there.
int Utf8At(const std::string& s, size_t i, char32_t* v) {
  unsigned char c = s[i];
  int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  char32_t point = n == 1 ? c : c & (0x7f >> n);
  for (int k = 1; k < n; k++) {
    unsigned char f = s[i + k];
    if ((f >> 6) != 2) return 0;
    point = (point << 6) | (f & 0x3f);
  }
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < least[n] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  *v = point;
  return n;
}

// Reads a JSON string as a strict parser would, into its code points;
// false when it is not one.
bool ParseJsonString(const std::string& s, std::u32string* points) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  std::string body = s.substr(1, s.size() - 2);
  for (size_t i = 0; i < body.size();) {
    unsigned char c = body[i];
    if (c < 0x20 || c == '"') return false;
    if (c == '\\') {
      if (i + 1 >= body.size()) return false;
      char e = body[i + 1];
      if (e == '"' || e == '\\' || e == '/') {
        points->push_back(char32_t(e));
        i += 2;
      } else if (e == 'u' && i + 6 <= body.size()) {
        std::string hex = body.substr(i + 2, 4);
        if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
        points->push_back(char32_t(std::stoul(hex, nullptr, 16)));
        i += 6;
      } else {
        return false;
      }
      continue;
    }
    char32_t v;
    int n = Utf8At(body, i, &v);
    if (n == 0) return false;
    points->push_back(v);
    i += n;
  }
  return true;
}

// Any bytes give a valid JSON string that reads back as the bytes' valid
// UTF-8 sequences, each other byte as the code point of its value.
TEST(JsonQuoted, AnyBytesGiveAValidStringThatKeepsThem) {
  std::mt19937 random(20270104);
  const unsigned char alphabet[] = {0x00, 0x09, 0x1f, 0x20, '"', '\\', 'a', '/', 0x7f, 0x80, 0x8f, 0x90, 0x9f,
                                    0xa0, 0xbf, 0xc1, 0xc2, 0xdf, 0xe0, 0xe2, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  for (int round = 0; round < 50000; round++) {
    std::string in;
    for (int n = random() % 10; n > 0; n--) in += char(alphabet[random() % sizeof alphabet]);
    std::u32string want;
    for (size_t i = 0; i < in.size();) {
      char32_t v;
      int n = Utf8At(in, i, &v);
      want.push_back(n ? v : char32_t(static_cast<unsigned char>(in[i])));
      i += n ? n : 1;
    }
    std::string quoted = JsonQuoted(in);
    std::u32string points;
    ASSERT_TRUE(ParseJsonString(quoted, &points)) << quoted;
    ASSERT_EQ(points, want) << quoted;
  }
}

TEST(JsonWriter, NestsObjectsAndArraysWithCommasAndIndent) {
  JsonWriter j;
  j.Object().String("name", "a\"b").Number("size", 18446744073709551615ull).Array("members");
  j.Object().Number("index", 0).Fraction("ratio", 0.4369674).End();
  j.Array().End();
  j.End().Object("empty").End().Null("failure").Bool("ok", true).End();
  EXPECT_EQ(j.Text(),
            "{\n"
            "  \"name\": \"a\\\"b\",\n"
            "  \"size\": 18446744073709551615,\n"
            "  \"members\": [\n"
            "    {\n"
            "      \"index\": 0,\n"
            "      \"ratio\": 0.436967\n"
            "    },\n"
            "    []\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"failure\": null,\n"
            "  \"ok\": true\n"
            "}\n");
}

}  // namespace
