// Bounded formatting into a std::string, and numbers as the builder's
// reports print them, for the builder's sentences.
#pragma once

#include <cstdint>
#include <string>

namespace text {

// printf into a string of at most 1,023 characters (longer is cut).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// 1234567 as "1,234,567".
std::string Grouped(uint64_t v);

// "1 byte", "2,048 bytes".
std::string ByteCount(uint64_t v);

// part as a percentage of whole; 0 for a whole of 0.
double Percent(uint64_t part, uint64_t whole);

}  // namespace text
