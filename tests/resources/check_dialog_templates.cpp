// Reads the two dialog templates out of a built setup32.exe and compares
// them with the layout the installer's code and the browser rely on: plain
// (not extended) templates, styles exactly as given (the resource compiler
// adds WS_VISIBLE to controls unless told not to), ids, rectangles, texts.
// Usage: check_dialog_templates SETUP32.EXE   (run under Wine)
#include <windows.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ui/ui_ids.h"

namespace {

// One control as the template should hold it. The position and size are in dialog units, as stored
// in the resource, and the style is the whole 32-bit value, so one extra or missing bit counts as
// a difference.
struct Control {
  int id;
  const char* cls;
  uint32_t style;
  int x, y, cx, cy;
  const char* text;
};

// A whole expected dialog. The order of the controls matters: CheckTemplate compares by position,
// not by id, so a control inserted in the middle shifts every comparison after it.
struct Template {
  const char* name;  // resource name, or null for a numeric id
  int number;
  uint32_t style;
  int x, y, cx, cy;
  const char* title;
  std::vector<Control> controls;
};

// Styles are raw numbers here. 0x50000000 is WS_CHILD | WS_VISIBLE, while 0x48000000 is WS_CHILD |
// WS_DISABLED, a control that starts hidden. Controls 113 to 119 are of the second kind and share
// the dialog's area with the visible ones.
const Template INSTALL_DIALOG = {
    "INSTALL_DLG", 0, 0x90C800C4, 44, 48, 219, 229, "Tovi Installer",
    {
        {1, "BUTTON", 0x50010001, 69, 208, 40, 16, "&Install"},
        {2, "BUTTON", 0x50010000, 113, 208, 40, 16, "Cancel"},
        {102, "STATIC", 0x50020000, 9, 6, 151, 10, "Welcome to the Tovi installation program!"},
        {103, "STATIC", 0x50020000, 9, 20, 162, 21,
         "This program will install Tovi to the following directory."},
        {104, "BUTTON", 0x50000007, 7, 43, 206, 26, "Destination directory:"},
        {105, "STATIC", 0x50020000, 13, 55, 162, 8, ""},
        {106, "BUTTON", 0x50010000, 178, 51, 32, 14, "&Browse"},
        {107, "STATIC", 0x50020000, 9, 76, 193, 18,
         "If you would like to install Tovi to a different directory, click on browse and "
         "select it."},
        {108, "STATIC", 0x50020000, 9, 100, 201, 18,
         "If you would like the installer to make backups of any existing Tovi files, check the "
         "Make Backups option."},
        {109, "BUTTON", 0x50010003, 58, 123, 114, 12, "&Make Backups of existing files"},
        {112, "STATIC", 0x50020000, 9, 183, 202, 19,
         "Click Install to continue with the installation, or click Cancel to abort the "
         "installation and exit."},
        {113, "STATIC", 0x48000000, 48, 85, 122, 10, "Scanning..."},
        {114, "STATIC", 0x48000000, 48, 101, 62, 10, "Overall progress:"},
        {115, "BUTTON", 0x48000007, 45, 112, 129, 20, ""},
        {118, "STATIC", 0x48000001, 48, 171, 129, 27, NOTICE_TEXT},
        {110, "STATIC", 0x50020000, 9, 141, 204, 18,
         "If you would like the installer to add Tovi icons to the Program manager, check the "
         "Add Icons option."},
        {111, "BUTTON", 0x50010003, 58, 165, 118, 12, "&Add Icons to Program Manager"},
        {117, "STATIC", 0x48020000, 48, 143, 128, 27, ""},
        {119, "STATIC", 0x48800000, 183, 8, 22, 27, ""},
        {116, "BUTTON", 0x48000007, 45, 96, 100, 3, ""},
    }};

// Short names that keep the table readable. A control without SHOWN must really lack WS_VISIBLE in
// the resource.
const uint32_t CHILD = WS_CHILD, SHOWN = WS_VISIBLE, OFF = WS_DISABLED;
const uint32_t LIST = LBS_NOTIFY | LBS_SORT | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS |
                      LBS_DISABLENOSCROLL | WS_VSCROLL | WS_BORDER;

// Found by number, hence the null name. The controls marked OFF are hidden and disabled and lie at
// x 288 or more, outside the dialog's width of 170, but they are checked like the others.
const Template BROWSER = {
    nullptr, 1537, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_3DLOOK,
    79, 39, 170, 163, "Tovi Destination Directory",
    {
        {-1, "STATIC", CHILD | SHOWN | WS_GROUP | SS_LEFT, 8, 6, 103, 9,
         "&Install Tovi into this directory:"},
        {102, "EDIT", CHILD | SHOWN | WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, 6, 17, 159, 12, ""},
        {1121, "LISTBOX", CHILD | SHOWN | LIST | WS_TABSTOP, 6, 47, 112, 86, ""},
        {1091, "STATIC", CHILD | SHOWN | WS_GROUP | SS_LEFT, 8, 132, 37, 9, "Dri&ves:"},
        {1137, "COMBOBOX",
         CHILD | SHOWN | CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_AUTOHSCROLL | CBS_SORT |
             CBS_HASSTRINGS | WS_VSCROLL | WS_BORDER | WS_TABSTOP,
         6, 142, 112, 60, ""},
        {1040, "BUTTON", CHILD | OFF | BS_AUTOCHECKBOX | WS_GROUP, 294, 28, 50, 12, "&Read Only"},
        {1038, "BUTTON", CHILD | OFF | BS_PUSHBUTTON | WS_GROUP, 295, 50, 50, 14, "&Help"},
        {1090, "STATIC", CHILD | SHOWN | WS_GROUP | SS_LEFT, 8, 35, 51, 10, "&Directories"},
        {1152, "EDIT", CHILD | OFF | WS_BORDER | ES_AUTOHSCROLL | ES_OEMCONVERT, 290, 77, 77, 12,
         "JUNK!"},
        {1120, "LISTBOX", CHILD | OFF | LIST, 288, 99, 81, 66, ""},
        {1089, "STATIC", CHILD | OFF | WS_GROUP | SS_LEFT, 288, 167, 69, 9, "List Files of &Type:"},
        {1136, "COMBOBOX", CHILD | OFF | CBS_DROPDOWNLIST | CBS_AUTOHSCROLL | WS_VSCROLL | WS_BORDER,
         288, 177, 82, 32, ""},
        {1088, "EDIT", CHILD | WS_BORDER | ES_AUTOHSCROLL, -78, 252, 516, 12, ""},
        {1, "BUTTON", CHILD | SHOWN | BS_PUSHBUTTON | WS_TABSTOP, 125, 48, 40, 16, "OK"},
        {2, "BUTTON", CHILD | SHOWN | BS_PUSHBUTTON | WS_TABSTOP, 125, 69, 40, 16, "Cancel"},
    }};

// Counts differences over both templates; main turns it into the exit code.
int failures = 0;

// Records a difference without stopping, so one run can list many of them.
void Fail(const std::string& where, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", where.c_str(), what.c_str());
  failures++;
}

// A template reader over the resource's words.
struct Reader {
  // Next unread byte; each read moves it forward, so the reads must follow the order of the fields
  // in the resource.
  const uint8_t* p;
  const uint8_t* end;
  // Goes false at the first read past the end and stays false, which lets callers check it once
  // after many reads.
  bool ok = true;

  uint16_t Word() {
    if (p + 2 > end) {
      ok = false;
      return 0;
    }
    uint16_t w;
    // Copied bytewise, so p need not be aligned for a 16-bit read.
    std::memcpy(&w, p, 2);
    p += 2;
    return w;
  }
  // Low word first: 0x90C800C4 is stored as 0x00C4, then 0x90C8. The low word is read in a
  // statement of its own because the order of two calls within one expression is not fixed.
  uint32_t Dword() {
    uint32_t low = Word();
    return low | (static_cast<uint32_t>(Word()) << 16);
  }
  // A zero-terminated UTF-16 text (ASCII expected), or 0xFFFF and an ordinal.
  std::string TextOrOrdinal(int* ordinal) {
    *ordinal = -1;
    uint16_t first = Word();
    // An absent field is a single 0 word and gives "" with ordinal -1, so callers can tell it from
    // a field given by number, which also gives "".
    if (first == 0xFFFF) {
      *ordinal = Word();
      return "";
    }
    std::string s;
    // A failed Word returns 0, so a text cut off by the end of the resource ends the loop too.
    for (uint16_t c = first; ok && c != 0; c = Word()) s += static_cast<char>(c);
    return s;
  }
  // Rounds up to a multiple of 4 counted from the template's start: offset 6 becomes 8, and 8
  // stays.
  void AlignDword(const uint8_t* base) {
    while ((p - base) % 4) p++;
  }
};

std::string ClassName(const std::string& name, int ordinal) {
  static const char* const predefined[] = {"BUTTON", "EDIT", "STATIC", "LISTBOX", "SCROLLBAR",
                                           "COMBOBOX"};
  // The table follows the order of the predefined class ordinals, so 0x83 gives LISTBOX.
  if (ordinal >= 0x80 && ordinal <= 0x85) return predefined[ordinal - 0x80];
  std::string upper = name;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(v));
  return b;
}

// Styles with the top bit set, such as 0x90C800C4, turn negative in Windows' 32-bit long. Both
// sides convert alike, so the comparison holds, and Hex turns the value back to unsigned for the
// message.
void Expect(const std::string& where, const char* field, long got, long want, bool hex = false) {
  if (got == want) return;
  Fail(where, std::string(field) + " is " + (hex ? Hex(got) : std::to_string(got)) + ", expected " +
                  (hex ? Hex(want) : std::to_string(want)));
}

void ExpectText(const std::string& where, const char* field, const std::string& got,
                const std::string& want) {
  if (got != want) Fail(where, std::string(field) + " is \"" + got + "\", expected \"" + want + "\"");
}

// Walks the resource once from header to last control. A wrong value is reported and reading goes
// on; only a missing resource or an extended template ends the check early.
void CheckTemplate(HMODULE module, const Template& t) {
  std::string where = t.name ? t.name : std::to_string(t.number);
  HRSRC found = FindResourceA(module, t.name ? t.name : MAKEINTRESOURCEA(t.number), RT_DIALOG);
  if (!found) return Fail(where, "no such dialog resource");
  const uint8_t* base = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
  Reader r{base, base + SizeofResource(module, found)};
  // An extended template begins with the words 1 and 0xFFFF, where a plain one has its style. This
  // test consumes one or two words, so p must go back to base before the real reading.
  if (r.Word() == 1 && r.Word() == 0xFFFF) return Fail(where, "an extended template");
  r.p = base;
  Expect(where, "style", r.Dword(), t.style, true);
  Expect(where, "extended style", r.Dword(), 0, true);
  uint16_t count = r.Word();
  Expect(where, "control count", count, static_cast<long>(t.controls.size()));
  int16_t rect[4];
  // Coordinates are signed 16-bit values: the browser's x of -78 is stored as 0xFFB2 and would
  // read as 65458 without the cast.
  for (int16_t& v : rect) v = static_cast<int16_t>(r.Word());
  Expect(where, "x", rect[0], t.x);
  Expect(where, "y", rect[1], t.y);
  Expect(where, "width", rect[2], t.cx);
  Expect(where, "height", rect[3], t.cy);
  int ordinal;
  std::string menu = r.TextOrOrdinal(&ordinal);
  if (!menu.empty() || ordinal >= 0) Fail(where, "has a menu");
  std::string cls = r.TextOrOrdinal(&ordinal);
  if (!cls.empty() || ordinal >= 0) Fail(where, "has a class of its own");
  ExpectText(where, "title", r.TextOrOrdinal(&ordinal), t.title);
  // Size and font name are present only because both expected styles contain DS_SETFONT (0x40).
  // Without that bit the controls would follow the title directly.
  Expect(where, "font size", r.Word(), 8);
  ExpectText(where, "font", r.TextOrOrdinal(&ordinal), "MS Sans Serif");

  // A wrong count has been reported already; the limits keep the loop to controls that exist on
  // both sides, and it stops once the data runs out.
  for (size_t i = 0; i < count && i < t.controls.size() && r.ok; i++) {
    const Control& want = t.controls[i];
    // Each control starts on a 4-byte boundary, while the texts before it can end on any word.
    r.AlignDword(base);
    std::string at = where + " control " + std::to_string(i + 1) + " (id " +
                     std::to_string(want.id) + ")";
    Expect(at, "style", r.Dword(), want.style, true);
    Expect(at, "extended style", r.Dword(), 0, true);
    int16_t box[4];
    for (int16_t& v : box) v = static_cast<int16_t>(r.Word());
    Expect(at, "x", box[0], want.x);
    Expect(at, "y", box[1], want.y);
    Expect(at, "width", box[2], want.cx);
    Expect(at, "height", box[3], want.cy);
    // The id is a 16-bit word too, so the label's -1 is stored as 0xFFFF and needs the sign
    // extension.
    Expect(at, "id", static_cast<int16_t>(r.Word()), want.id);
    std::string name = r.TextOrOrdinal(&ordinal);
    ExpectText(at, "class", ClassName(name, ordinal), want.cls);
    ExpectText(at, "text", r.TextOrOrdinal(&ordinal), want.text);
    // This word gives the size of any creation data that follows. With 0 there is nothing to skip
    // before the next control.
    Expect(at, "creation data", r.Word(), 0);
  }
  if (!r.ok) Fail(where, "template ends early");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: check_dialog_templates SETUP32.EXE\n");
    return 2;
  }
  // Mapped as data only: no code of the installer runs, and its resources can still be found.
  HMODULE module = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) {
    std::fprintf(stderr, "%s: cannot be loaded (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  CheckTemplate(module, INSTALL_DIALOG);
  CheckTemplate(module, BROWSER);
  FreeLibrary(module);
  // Exit code 1 means a difference or a file that cannot be loaded, 2 a wrong command line.
  if (failures) return 1;
  std::printf("%s: both dialog templates as laid down\n", argv[1]);
  return 0;
}
