// One JSON document, written in order: objects, arrays, strings, numbers,
// true, false and null, indented two spaces a level. Strings are kept as
// UTF-8; a byte that is not part of valid UTF-8 (a Linux file name may hold
// any) is written as the character of its value, U+0080 to U+00FF, so the
// document is always valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class JsonWriter {
 public:
  // Each takes the member's key inside an object, nullptr inside an array.
  JsonWriter& Object(const char* key = nullptr);
  JsonWriter& Array(const char* key = nullptr);
  JsonWriter& End();  // of the innermost object or array
  JsonWriter& String(const char* key, const std::string& value);
  JsonWriter& Number(const char* key, uint64_t value);
  JsonWriter& Fraction(const char* key, double value);  // six decimals
  JsonWriter& Bool(const char* key, bool value);
  JsonWriter& Null(const char* key);
  // The document, with a line end; complete once every Object and Array has ended.
  std::string Text() const { return out_ + "\n"; }

 private:
  struct Level {
    char closer;       // '}' or ']'
    bool hasMembers;   // whether a member was written at this level
  };
  void Key(const char* key);
  JsonWriter& Open(const char* key, char opener, char closer);
  std::string out_;
  std::vector<Level> levels_;
};

// value as a JSON string, quotes included.
std::string JsonQuoted(const std::string& value);
