#include "progress_bars.h"

#include "engine/install_session.h"
#include "progress_math.h"
#include "ui_ids.h"

namespace {

const COLORREF OVERALL_FILL = RGB(0, 100, 200);
const COLORREF FILE_FILL = RGB(0, 200, 100);
const COLORREF TEXT_COLOUR = RGB(255, 0, 0);
const COLORREF TEXT_BACKGROUND = RGB(255, 255, 255);

HWND Dialog() { return static_cast<HWND>(session.dialogWindow); }

RECT WindowRectOf(HWND control) {
  RECT r = {};
  if (control) GetWindowRect(control, &r);
  return r;
}

RECT ControlScreenRect(int id) { return WindowRectOf(GetDlgItem(Dialog(), id)); }

// The per-file bar's placeholder control, looked up once per dialog. The
// bar is drawn about once a pixel of its width for every member, and under
// Wine the lookup is a round trip to the window server that costs more
// than the drawing. The handle is checked before each use, so a dialog
// made again is looked up again; the rectangle is still taken afresh.
struct FileBarPlaceholder {
  HWND dialog;
  HWND control;
};
FileBarPlaceholder fileBar;

HWND FileBarControl() {
  HWND dialog = Dialog();
  HWND control = fileBar.control;
  if (fileBar.dialog != dialog || !IsWindow(control) || GetParent(control) != dialog ||
      GetDlgCtrlID(control) != IDC_FILE_BAR) {
    control = GetDlgItem(dialog, IDC_FILE_BAR);
    fileBar.dialog = dialog;
    fileBar.control = control;
  }
  return control;
}

RECT ToDialogClient(const RECT& screen) {
  POINT topLeft = {screen.left, screen.top};
  POINT bottomRight = {screen.right, screen.bottom};
  ScreenToClient(Dialog(), &topLeft);
  ScreenToClient(Dialog(), &bottomRight);
  RECT r = {topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
  return r;
}

void FillPart(HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom, HBRUSH brush) {
  RECT r = {left, top, right, bottom};
  FillRect(dc, &r, brush);
}

// Red text on white at the start of the unfilled part, cut off at its end.
void DrawBarText(HDC dc, const BarSplit& split, int32_t innerTop, int32_t innerBottom,
                 const char* text) {
  COLORREF oldText = SetTextColor(dc, TEXT_COLOUR);
  COLORREF oldBackground = SetBkColor(dc, TEXT_BACKGROUND);
  BarText place = PlaceBarText(split.unfilledLeft, split.unfilledRight, innerTop, innerBottom);
  RECT clip = {place.clipLeft, place.clipTop, place.clipRight, place.clipBottom};
  ExtTextOutA(dc, place.x, place.y, ETO_CLIPPED, &clip, text, lstrlenA(text), nullptr);
  SetTextColor(dc, oldText);
  SetBkColor(dc, oldBackground);
}

// Frame, filled part, white part with its text. withPercent: the overall
// bar's number, formatted into the session's text buffer.
void DrawBar(HDC dc, const RECT& bar, int64_t v, COLORREF fill, int withPercent) {
  FrameRect(dc, &bar, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  int32_t innerTop = bar.top + 1;
  int32_t innerBottom = bar.bottom - 1;
  BarSplit split = SplitBar(bar.left, bar.right, v);
  if (split.hasFilled) {
    HBRUSH brush = CreateSolidBrush(fill);
    if (brush) {
      FillPart(dc, split.filledLeft, innerTop, split.filledRight, innerBottom, brush);
      DeleteObject(brush);
    }
  }
  if (!split.hasUnfilled) return;
  FillPart(dc, split.unfilledLeft, innerTop, split.unfilledRight, innerBottom,
           static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  const char* text = "";
  if (withPercent) {
    snprintf(session.textBuffer, sizeof session.textBuffer, "%d%%",
             static_cast<int>(BarPercent(v, bar.left, bar.right)));
    text = session.textBuffer;
  }
  DrawBarText(dc, split, innerTop, innerBottom, text);
}

}  // namespace

void PaintOverallProgress(HDC dc, FILE* stream) {
  if (stream && session.installerSize == 0) session.installerSize = FileSizeOf(stream);
  RECT screen = ControlScreenRect(IDC_OVERALL_BAR);
  if (stream && session.installerSize > 0) {
    session.overallFilledWidth = OverallFilledWidth(static_cast<int32_t>(ftell(stream)),
                                                    screen.right - screen.left,
                                                    session.installerSize);
  }
  if (!Dialog()) return;  // GetDC of no window would be the whole screen's
  RECT bar = ToDialogClient(screen);
  HDC own = nullptr;
  if (!dc) {
    own = GetDC(Dialog());
    if (!own) return;
    dc = own;
  }
  DrawBar(dc, bar, session.overallFilledWidth, OVERALL_FILL, 1);
  if (own) ReleaseDC(Dialog(), own);
}

void PaintFileProgress(HDC dc, uint32_t count, uint32_t total) {
  if (!Dialog()) return;
  HDC own = nullptr;
  if (!dc) {
    own = GetDC(Dialog());
    if (!own) return;
    dc = own;
  }
  RECT screen = WindowRectOf(FileBarControl());
  uint32_t v = FileFilledWidth(static_cast<uint32_t>(screen.right - screen.left), count, total);
  DrawBar(dc, ToDialogClient(screen), v, FILE_FILL, 0);
  if (own) ReleaseDC(Dialog(), own);
}

void InvalidateControlArea(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) return;
  RECT r = {};
  GetWindowRect(control, &r);
  POINT topLeft = {r.left, r.top};
  ScreenToClient(dialog, &topLeft);
  RECT area = {topLeft.x, topLeft.y, topLeft.x + (r.right - r.left),
               topLeft.y + (r.bottom - r.top)};
  InvalidateRect(dialog, &area, TRUE);
}
