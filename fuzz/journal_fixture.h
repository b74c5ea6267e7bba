// The destination the journal's fuzz target recovers, shared with the seed
// maker so that a seed's journal records what the target lays out: per
// member, one byte of the input says which of its places hold a file.
#pragma once

#include <string>

#include "engine/install_session.h"

// Bits of a member's layout byte.
enum JournalLayout {
  LAYOUT_NAME = 1 << 0,          // D\NAME exists
  LAYOUT_NAME_IS_NEW = 1 << 1,   //   holding the member's new content
  LAYOUT_NEW = 1 << 2,           // D\NAME.tovi-new exists
  LAYOUT_NEW_IS_NEW = 1 << 3,    //   holding the member's new content
  LAYOUT_UNDO = 1 << 4,          // D\NAME.tovi-undo exists
  LAYOUT_BACKUP = 1 << 5,        // D\backup\NAME exists
  LAYOUT_BACKUP_UNDO = 1 << 6,   // D\backup\NAME.tovi-undo exists
  LAYOUT_NEW_IS_FOLDER = 1 << 7, // D\NAME.tovi-new is a folder; backup\NAME.recovered is taken
};

// The content a commit decoded for a member, which a journal may record.
inline std::string JournalMemberContent(int member) {
  return std::string("new content of ") + InstallFileTable[member] + std::string(member * 37, 'x');
}
