// What tovipack --help and tovipack COMMAND --help print.
#pragma once

extern const char* const GENERAL_HELP;
extern const char* const BUILD_HELP;
extern const char* const PACK_HELP;
extern const char* const VERIFY_HELP;
extern const char* const SUMMARY_HELP;
extern const char* const LIST_HELP;
extern const char* const EXTRACT_HELP;
extern const char* const ENCODE_HELP;
extern const char* const DECODE_HELP;
