// Texts the install engine shows. Each error has two paragraphs: what went
// wrong, then what to try. The number is the fixed failure site.
#pragma once

// Supplies the wording and failure numbers that the engine passes to UiShowError when an install
// step fails, and the question it asks through UiAskYesNo. Some failures share a text, so the
// number tells them apart.
#define TEXT_READ_PROBLEM \
  "There seems to be a problem reading the installation file.\n\nPlease try running the installation program again!"
// Serves both a target that cannot be replaced or opened and a decode or write that fails.
#define TEXT_COPY_PROBLEM \
  "There seems to be a problem copying files to their destination.\n\nPlease try running the installation program again!"
#define TEXT_EXTRACT_PROBLEM \
  "There seems to be a problem extracting files from the installation file.\n\nPlease try running the installation program again!"
#define TEXT_CORRUPT \
  "The installation file seems to be corrupt!\n\nPlease try running the installation program again or download a new version!"
#define TEXT_CREATE_DIRECTORY_PROBLEM \
  "There seems to be a problem creating the directory you specified.\n\nPlease try using a different directory name!"
#define TEXT_BACKUP_DIRECTORY_PROBLEM \
  "There seems to be a problem creating the backup directory.\n\nPlease try installing to a different directory!"
#define TEXT_BACKUP_PROBLEM \
  "There seems to be a problem backing up your original files.\n\nPlease try installing to a different directory!"
// A nonzero answer means keep; PrepareTargetFile stores the decision and does not ask again during
// that installation.
#define TEXT_KEEP_SETTINGS_QUESTION \
  "The Tovi installation comes with INI files but if I install them you will lose your current Tovi settings.\n\nWould you like to KEEP your current Tovi settings?"

// Each value is written out, so a new entry cannot shift the others.
enum EngineFailure {
  FAILURE_CREATE_DESTINATION = 1,
  FAILURE_OPEN_MEMBER = 3,
  FAILURE_CREATE_TARGET = 4,
  FAILURE_DECODE = 5,
  FAILURE_CREATE_BACKUP_DIR = 6,
  FAILURE_MOVE_TO_BACKUP = 7,
  FAILURE_OPEN_INSTALLER = 9,
  FAILURE_CREATE_TEMP = 11,
  FAILURE_CHECKSUM = 13,
};
