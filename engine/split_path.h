// Splitting a path into drive, directory, name and extension.
// Portable: no Windows header.
#pragma once

enum {
  SPLIT_DRIVE_BUFFER = 3,    // "c:" and terminator
  SPLIT_PART_BUFFER = 256,   // directory, name, extension
  SPLIT_PATH_CONSIDERED = 260,
};

struct PathParts {
  char drive[SPLIT_DRIVE_BUFFER];  // with its colon
  char dir[SPLIT_PART_BUFFER];     // with leading and trailing separator
  char name[SPLIT_PART_BUFFER];    // final component without extension
  char ext[SPLIT_PART_BUFFER];     // extension with its dot
};

// Every field is written; an absent part is the empty text and each part is
// cut to fit its field. Only the first 260 characters of path count.
void SplitPathParts(const char* path, PathParts* out);
