/*
 * Splits a path into drive, directory, name and extension, dots and separators kept, so the parts
 * joined in order give back the characters examined unless a buffer cut one short.
 */
#include "split_path.h"

#include <cstring>

namespace {

void CopyPart(char* out, int outSize, const char* from, int length) {
  // One place is kept for the terminator; a longer part is cut without notice.
  if (length > outSize - 1) length = outSize - 1;
  if (length < 0) length = 0;
  std::memcpy(out, from, static_cast<size_t>(length));
  out[length] = 0;
}

}  // namespace

void SplitPathParts(const char* path, PathParts* out) {
  int n = 0;
  while (n < SPLIT_PATH_CONSIDERED && path[n]) n++;

  int pos = 0;
  if (n >= 2 && path[1] == ':') {
    CopyPart(out->drive, SPLIT_DRIVE_BUFFER, path, 2);
    pos = 2;
  } else {
    out->drive[0] = 0;
  }

  int lastSep = -1;
  for (int i = pos; i < n; i++)
    if (path[i] == '\\' || path[i] == '/') lastSep = i;
  // With no separator lastSep + 1 is 0, so pos wins: "C:a.txt" has its final part at 2, after the
  // drive.
  int finalStart = lastSep + 1 > pos ? lastSep + 1 : pos;
  int finalLength = n - finalStart;

  // "." and ".." are directories, not a name with an extension.
  const char* final = path + finalStart;
  bool dots = (finalLength == 1 && final[0] == '.') ||
              (finalLength == 2 && final[0] == '.' && final[1] == '.');
  if (dots) {
    CopyPart(out->dir, SPLIT_PART_BUFFER, path + pos, n - pos);
    out->name[0] = 0;
    out->ext[0] = 0;
    return;
  }
  CopyPart(out->dir, SPLIT_PART_BUFFER, path + pos, finalStart - pos);

  // The last dot decides: "a.tar.gz" gives "a.tar" and ".gz", ".ini" an empty name.
  int dot = -1;
  for (int i = 0; i < finalLength; i++)
    if (final[i] == '.') dot = i;
  if (dot < 0) {
    CopyPart(out->name, SPLIT_PART_BUFFER, final, finalLength);
    out->ext[0] = 0;
  } else {
    CopyPart(out->name, SPLIT_PART_BUFFER, final, dot);
    CopyPart(out->ext, SPLIT_PART_BUFFER, final + dot, finalLength - dot);
  }
}
