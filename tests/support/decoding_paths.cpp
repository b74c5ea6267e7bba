#include "decoding_paths.h"

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/member_decoder.h"
#include "scripted_ui.h"
#include "tools/payload/memory_decoder.h"

namespace {

struct Target {
  std::string bytes;
  uint64_t limit;
};

ssize_t LimitedWrite(void* cookie, const char* data, size_t size) {
  Target* t = static_cast<Target*>(cookie);
  if (t->bytes.size() + size > t->limit) return -1;
  t->bytes.append(data, size);
  return static_cast<ssize_t>(size);
}

// A refusing target takes its bytes one by one, as the decoder writes them,
// so that both paths meet the refusal at the same byte.
FILE* OpenTarget(Target* t) {
  FILE* f = fopencookie(t, "wb", cookie_io_functions_t{nullptr, LimitedWrite, nullptr, nullptr});
  if (f && t->limit != UINT64_MAX) setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

struct Outcome {
  int result = -1;
  std::string written;
  std::vector<std::pair<uint32_t, uint32_t>> progress;
  int erases = 0;
  DecoderState state;
  uint64_t bytesRead = 0;  // coded bytes, behind the length field
};

const char* StateDifference(const DecoderState& a, const DecoderState& b) {
  if (a.bitBuffer != b.bitBuffer) return "the bit buffer";
  if (a.bitCount != b.bitCount) return "the count of bits held";
  if (std::memcmp(a.weight, b.weight, sizeof a.weight) != 0) return "the weights";
  if (std::memcmp(a.child, b.child, sizeof a.child) != 0) return "the children";
  if (std::memcmp(a.parent, b.parent, sizeof a.parent) != 0) return "the parents";
  if (std::memcmp(a.ring, b.ring, sizeof a.ring) != 0) return "the ring";
  return nullptr;
}

uint32_t LengthField(const std::string& member) {
  uint32_t length = 0;
  for (int i = 0; i < 4; i++) length |= static_cast<uint32_t>(static_cast<unsigned char>(member[i])) << (8 * i);
  return length;
}

}  // namespace

bool BuilderTakesMember(const std::string& member) {
  if (member.size() < 4) return false;
  uint32_t length = LengthField(member);
  return length != 0 && length <= (member.size() - 4) * static_cast<uint64_t>(MAX_OUTPUT_PER_CODED_BYTE);
}

std::string DecodingPathsDiffer(const std::string& member, uint32_t barWidth, uint64_t writeLimit) {
  if (!BuilderTakesMember(member)) return "the builder does not take this member";
  const DecoderState before = decoder;
  const uint64_t coded = member.size() - 4;
  const uint32_t length = LengthField(member);

  Outcome stream;
  {
    ResetUi();
    Ui().fileBarWidth = barWidth;
    std::vector<char> bytes(member.begin(), member.end());  // fmemopen wants it writable
    FILE* source = fmemopen(bytes.data(), bytes.size(), "rb");
    Target t{{}, writeLimit};
    FILE* target = OpenTarget(&t);
    if (!source || !target) return "no streams for the installer's path";
    stream.result = DecodeMember(source, target);
    long position = std::ftell(source);
    std::fclose(source);
    std::fclose(target);
    stream.written = t.bytes;
    stream.progress = Ui().fileProgress;
    stream.erases = Ui().fileErases;
    stream.state = decoder;
    stream.bytesRead = position >= 4 ? static_cast<uint64_t>(position) - 4 : 0;
  }

  Outcome memory;
  uint64_t bits = 0;
  {
    ResetUi();
    Ui().fileBarWidth = barWidth;
    decoder = before;
    // Takes what fits below the limit, as the stream's target does a byte
    // at a time, and then refuses.
    auto take = [&](const unsigned char* data, size_t size) {
      uint64_t room = writeLimit - memory.written.size();
      memory.written.append(reinterpret_cast<const char*>(data), size < room ? size : static_cast<size_t>(room));
      return size <= room;
    };
    memory.result = DecodeCodedBytes(reinterpret_cast<const unsigned char*>(member.data()) + 4, coded, length, take,
                                     &bits);
    memory.progress = Ui().fileProgress;
    memory.erases = Ui().fileErases;
    memory.state = decoder;
    // A stream's reader holds 8 to 15 bits after its last; it cannot read
    // behind the end of the data.
    uint64_t read = (bits + 15) / 8;
    memory.bytesRead = read < coded ? read : coded;
  }
  decoder = stream.state;
  ResetUi();

  if (stream.result != memory.result) return "the result";
  if (stream.written != memory.written) return "the bytes written";
  // Where the target failed, the memory path has decoded a block further.
  if (stream.result == 0) return "";
  if (stream.progress != memory.progress) return "the progress drawn";
  if (stream.erases != memory.erases) return "the file bar's erasing";
  if (const char* what = StateDifference(stream.state, memory.state)) return what;
  if (stream.bytesRead != memory.bytesRead) return "the bytes read, against the bits taken";
  return "";
}
