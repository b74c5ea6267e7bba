#include "cli/json_writer.h"

#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at s[i], or 0 when there is none
// (overlong forms, surrogates and values past U+10FFFF are not valid).
size_t Utf8Length(const std::string& s, size_t i) {
  unsigned char c = s[i];
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  unsigned char d = s[i + 1];
  if (c == 0xE0 && d < 0xA0) return 0;   // overlong
  if (c == 0xED && d >= 0xA0) return 0;  // surrogate
  if (c == 0xF0 && d < 0x90) return 0;   // overlong
  if (c == 0xF4 && d >= 0x90) return 0;  // past U+10FFFF
  return n;
}

}  // namespace

std::string JsonQuoted(const std::string& value) {
  std::string out = "\"";
  for (size_t i = 0; i < value.size();) {
    unsigned char c = value[i];
    char escape[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (size_t n = Utf8Length(value, i)) {
      out.append(value, i, n);
      i += n;
      continue;
    } else {
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    }
    i++;
  }
  return out + "\"";
}

void JsonWriter::Key(const char* key) {
  if (!levels_.empty()) {
    if (levels_.back().hasMembers) out_ += ',';
    levels_.back().hasMembers = true;
    out_ += '\n';
    out_.append(2 * levels_.size(), ' ');
  }
  if (key) out_ += JsonQuoted(key) + ": ";
}

JsonWriter& JsonWriter::Open(const char* key, char opener, char closer) {
  Key(key);
  out_ += opener;
  levels_.push_back({closer, false});
  return *this;
}

JsonWriter& JsonWriter::Object(const char* key) { return Open(key, '{', '}'); }

JsonWriter& JsonWriter::Array(const char* key) { return Open(key, '[', ']'); }

JsonWriter& JsonWriter::End() {
  Level level = levels_.back();
  levels_.pop_back();
  if (level.hasMembers) {
    out_ += '\n';
    out_.append(2 * levels_.size(), ' ');
  }
  out_ += level.closer;
  return *this;
}

JsonWriter& JsonWriter::String(const char* key, const std::string& value) {
  Key(key);
  out_ += JsonQuoted(value);
  return *this;
}

JsonWriter& JsonWriter::Number(const char* key, uint64_t value) {
  Key(key);
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::Fraction(const char* key, double value) {
  Key(key);
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  out_ += text;
  return *this;
}

JsonWriter& JsonWriter::Bool(const char* key, bool value) {
  Key(key);
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null(const char* key) {
  Key(key);
  out_ += "null";
  return *this;
}
