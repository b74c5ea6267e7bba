/*
 * Assembles an installer-shaped file from plain member texts: each becomes a stream of literals
 * behind a marker, between the bytes given for the front and the back. The checksum comes from
 * scanning the assembled bytes with the engine's marker matcher, not from the offsets noted on the
 * way. The file helpers take paths with backslashes and convert them just before use, so one path
 * string works on both platforms.
 */
#include "installer_fixture.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/payload_format.h"
#include "member_stream_builder.h"

namespace fs = std::filesystem;

namespace {

std::string Marker() {
  char m[MARKER_BUFFER];
  BuildMarker(m);
  return m;
}

std::string Native(const std::string& path) {
#ifdef _WIN32
  return path;
#else
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
#endif
}

}  // namespace

InstallerFile BuildInstallerFile(const std::vector<std::string>& members, const std::string& ahead,
                                 const std::string& behind) {
  InstallerFile f;
  f.bytes = ahead;
  const std::string marker = Marker();
  for (const std::string& m : members) {
    f.markerOffsets.push_back(f.bytes.size());
    f.bytes += marker + LiteralMemberStream(m);
  }
  // Two markers with no member behind them: after eleven members they are the twelfth, where the
  // checksum's cover ends, and the thirteenth.
  for (int i = 0; i < 2; i++) {
    f.markerOffsets.push_back(f.bytes.size());
    f.bytes += marker;
  }
  f.bytes += "\r\n";
  f.checksum = CoveredChecksum(f.bytes);
  f.bytes += behind;
  return f;
}

uint32_t CoveredChecksum(const std::string& file) {
  const std::string marker = Marker();
  int32_t s = 0;
  int markers = 0;
  PayloadChecksum c;
  ChecksumReset(&c);
  for (unsigned char b : file) {
    // Added before the byte is matched: the first marker's last byte is left out, as markers is
    // still 0, while the twelfth marker's bytes count to the last.
    if (markers > 0) ChecksumAdd(&c, b);
    MatchEvent e = MatchMarkerByte(marker.c_str(), &s, b);
    if (e == MATCH_BROKEN) s = 0;
    if (e == MATCH_MARKER && ++markers == 12) break;
  }
  return c.total;
}

std::vector<std::string> SampleMembers(size_t scale) {
  std::vector<std::string> members;
  for (int i = 0; i < INSTALL_FILE_COUNT; i++) {
    std::ostringstream text;
    text << "member " << i << " of the sample (" << InstallFileTable[i] << ")\n";
    // Three more lines per index keep the sizes apart: at scale 1, member 0 has 20 lines and
    // member 10 has 50.
    for (size_t line = 0; line < 20 * scale + static_cast<size_t>(i) * 3; line++)
      text << "line " << line << ": settings=" << (line * 7919 + static_cast<size_t>(i)) % 1000 << "\n";
    members.push_back(text.str());
  }
  return members;
}

std::string FreshTestDir(const std::string& name) {
  // Taken once: tests point the temporary directory into their own folders.
  static const fs::path base = fs::temp_directory_path();
  fs::path dir = base / ("tovi-engine-test-" + name);
  std::error_code ec;
  // Leftovers of an earlier run go first; a folder that does not exist yet is no error.
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  std::string s = dir.string();
#ifdef _WIN32
  std::replace(s.begin(), s.end(), '/', '\\');
#endif
  return s;
}

std::string JoinPath(const std::string& dir, const std::string& name) { return dir + "\\" + name; }

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(Native(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(Native(path), std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *bytes = s.str();
  return true;
}

bool PathExists(const std::string& path) { return fs::exists(Native(path)); }

void MakeDir(const std::string& path) { fs::create_directories(Native(path)); }

void RemoveFile(const std::string& path) { fs::remove(Native(path)); }

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With ec, a directory that cannot be opened gives an empty list instead of an exception.
  for (const auto& e : fs::directory_iterator(Native(dir), ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
