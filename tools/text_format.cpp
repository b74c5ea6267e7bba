/*
 * Builds report strings: printf output cut to a fixed buffer, and numbers grouped by thousands.
 */
#include "text_format.h"

#include <cstdarg>
#include <cstdio>

namespace text {

std::string Format(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string Grouped(uint64_t v) {
  std::string digits = std::to_string(v), out;
  for (size_t i = 0; i < digits.size(); i++) {
    // A comma goes before a digit when a multiple of three remain: 1234567 gets them at i = 1 and
    // 4.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string ByteCount(uint64_t v) { return Grouped(v) + (v == 1 ? " byte" : " bytes"); }

double Percent(uint64_t part, uint64_t whole) { return whole ? 100.0 * double(part) / double(whole) : 0.0; }

}  // namespace text
