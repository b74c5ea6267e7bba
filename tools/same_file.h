// Whether two paths name one existing file (links and other spellings
// included), so that build never writes its installer over one of its own
// inputs.
#pragma once

#include <string>

bool IsSameFile(const std::string& a, const std::string& b);
