// Every text the installer shows the user, and the numbers of its failure
// sites. Plain defines, so that the engine, the dialog and the main window
// take them from here alike; the dialog templates keep their own texts in
// resources/setup32.rc, and the product notice they share with the dialog
// is NOTICE_TEXT in ui/ui_ids.h, which the resource script includes.
#pragma once

// Titles. An error's title carries its failure number; the program-group
// retry question is the one question titled as an error.
#define TITLE_ERROR_FORMAT "Tovi Installation Error [%d]"
#define TITLE_QUESTION "Tovi Installation Warning"
#define TITLE_SUCCESS "Tovi Installation"
#define TITLE_SYSTEM_ERROR "System Error"
// The dialog's caption, and the hidden main window's class name and title.
#define TITLE_INSTALLATION "Tovi v5.5 32bit Installation"

// The install dialog.
#define TEXT_WELCOME "Welcome to the Tovi Installation program!"
#define TEXT_INTRO "This program will install Tovi v5.5 32bit edition to the following directory."
#define TEXT_ABORT_BUTTON "Abort!"
#define TEXT_CANCEL_BUTTON "Cancel"
#define TEXT_BROWSER_TITLE "Destination Directory"
#define TEXT_SPACES_QUESTION \
  "You have chosen to install to a directory path which has spaces in its name; this may affect the functioning of certain features in Tovi.\n\nIt is highly recommended that you install Tovi to a directory path that does NOT have spaces in its name.\n\nDo you wish to continue installing to this directory?"
#define TEXT_ABORT_QUESTION "Are you sure you want to abort the installation?"

// The status line: before the overall bar has moved, then per member (name
// and extension).
#define TEXT_SCANNING_FILES "Scanning files..."
#define TEXT_SCANNING_FILE_FORMAT "Scanning file: %s%s"
#define TEXT_EXTRACTING_FILE_FORMAT "Extracting file: %s%s"

// Errors have two paragraphs: what went wrong, then what to try.
#define TEXT_READ_PROBLEM \
  "There seems to be a problem reading the installation file.\n\nPlease try running the installation program again!"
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
#define TEXT_KEEP_SETTINGS_QUESTION \
  "The Tovi installation comes with INI files but if I install them you will lose your current Tovi settings.\n\nWould you like to KEEP your current Tovi settings?"

// The main window, once the dialog has ended.
#define TEXT_SUCCESS \
  "Tovi Installation was successful!\n\nPlease take the time to browse through the readme.txt, versions.txt, and tovi.hlp files!\n\nHave fun!"
#define TEXT_GROUP_RETRY_QUESTION \
  "There seems to be a problem adding Tovi icons to the Program Manager!\n\nDo you want me to try again?"
#define TEXT_NO_DIALOG "Unable to display dialog"

// The fixed number of each failure site, shown in its error's title.
enum FailureNumber {
  FAILURE_CREATE_DESTINATION = 1,
  FAILURE_OPEN_MEMBER = 3,
  FAILURE_CREATE_TARGET = 4,
  FAILURE_DECODE = 5,
  FAILURE_CREATE_BACKUP_DIR = 6,
  FAILURE_MOVE_TO_BACKUP = 7,
  FAILURE_OPEN_INSTALLER = 9,
  FAILURE_CREATE_TEMP = 11,
  FAILURE_CHECKSUM = 13,
  FAILURE_EMPTY_PAYLOAD = 14,  // the scan ended without any member
  FAILURE_PROGRAM_GROUP = 15,  // asked as a retry question
};
