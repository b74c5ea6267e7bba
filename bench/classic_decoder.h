// The straightforward decoder of the late 1980s, kept only as the yardstick
// for the installer's decoder: one stdio call per byte, one function call
// per bit, global state, the progress test with a modulo after every code.
// Same tree rules and output as DecodeMember; its own state, so running it
// leaves the installer's decoder untouched.
#pragma once

#include <cstdint>
#include <cstdio>

// Decodes one member stream; 1 on success, 0 for a cut length, a length of
// 0 or a failed write. barWidth sets the progress step as the installer's
// file bar does; *paints counts the progress calls.
int ClassicDecodeMember(FILE* source, FILE* target, uint32_t barWidth, uint32_t* paints);
