// The per-file bar drawn on a real window: where it lands and in which
// colours, read back from the screen. The bar finds its placeholder control
// once and keeps the handle, so the cases that matter are a dialog made
// again and a placeholder made again: each must be drawn where it now is.
#include <gtest/gtest.h>
#include <windows.h>

#include "engine/install_session.h"
#include "ui/progress_bars.h"
#include "ui/ui_ids.h"

namespace {

const COLORREF BLACK = RGB(0, 0, 0);
const COLORREF WHITE = RGB(255, 255, 255);
const COLORREF FILL = RGB(0, 200, 100);
const COLORREF BACKGROUND = RGB(128, 128, 128);

LRESULT CALLBACK GreyWindow(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_ERASEBKGND) {
    RECT r;
    GetClientRect(window, &r);
    HBRUSH grey = CreateSolidBrush(BACKGROUND);
    FillRect(reinterpret_cast<HDC>(w), &r, grey);
    DeleteObject(grey);
    return 1;
  }
  return DefWindowProcA(window, message, w, l);
}

const char* WindowClass() {
  static bool registered = false;
  if (!registered) {
    WNDCLASSA c = {};
    c.lpfnWndProc = GreyWindow;
    c.hInstance = GetModuleHandleA(nullptr);
    c.lpszClassName = "ToviBarTest";
    RegisterClassA(&c);
    registered = true;
  }
  return "ToviBarTest";
}

void Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

struct Bar {
  int x, y, w, h;
};

// The placeholder: a hidden group box with the bar's id, at (x, y) of the
// dialog's client area, w by h pixels.
void AddPlaceholder(HWND dialog, const Bar& b) {
  CreateWindowExA(0, "BUTTON", "", WS_CHILD | BS_GROUPBOX, b.x, b.y, b.w, b.h, dialog,
                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_FILE_BAR)),
                  GetModuleHandleA(nullptr), nullptr);
}

// Removes it, and the bar drawn over it with the next repaint.
void RemovePlaceholder(HWND dialog) {
  DestroyWindow(GetDlgItem(dialog, IDC_FILE_BAR));
  InvalidateRect(dialog, nullptr, TRUE);
  UpdateWindow(dialog);
}

// A stand-in for the install dialog: a grey window with the placeholder.
HWND MakeDialog(const Bar& b) {
  HWND dialog = CreateWindowExA(0, WindowClass(), "bar", WS_POPUP | WS_VISIBLE, 40, 40, 400, 200,
                                nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  AddPlaceholder(dialog, b);
  UpdateWindow(dialog);
  Pump();
  return dialog;
}

COLORREF PixelAt(HWND dialog, int x, int y) {
  HDC dc = GetDC(dialog);
  COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(dialog, dc);
  return c;
}

// The bar at count/total: frame on the rectangle, fill from x + 1 up to
// x + v (at most to the frame's right column), white behind it; outside the
// frame the window's own grey.
void ExpectBarAt(HWND dialog, const Bar& b, uint32_t count, uint32_t total) {
  int v = static_cast<int>(static_cast<uint64_t>(b.w) * count / total);
  int fillEnd = v < b.w - 1 ? b.x + v : b.x + b.w - 1;
  int mid = b.y + b.h / 2;
  EXPECT_EQ(PixelAt(dialog, b.x, b.y), BLACK) << "top-left corner of the frame";
  EXPECT_EQ(PixelAt(dialog, b.x + b.w - 1, b.y + b.h - 1), BLACK) << "bottom-right corner";
  if (fillEnd > b.x + 1) {
    EXPECT_EQ(PixelAt(dialog, b.x + 1, mid), FILL) << "start of the filled part";
    EXPECT_EQ(PixelAt(dialog, fillEnd - 1, mid), FILL) << "end of the filled part";
  }
  if (fillEnd < b.x + b.w - 1) {
    EXPECT_EQ(PixelAt(dialog, fillEnd, mid), WHITE) << "start of the unfilled part";
    EXPECT_EQ(PixelAt(dialog, b.x + b.w - 2, mid), WHITE) << "end of the unfilled part";
  }
  EXPECT_EQ(PixelAt(dialog, b.x + b.w - 1, mid), BLACK) << "right column of the frame";
  EXPECT_EQ(PixelAt(dialog, b.x - 1, mid), BACKGROUND) << "left of the bar";
  EXPECT_EQ(PixelAt(dialog, b.x + b.w, mid), BACKGROUND) << "right of the bar";
}

class FileBar : public ::testing::Test {
 protected:
  void TearDown() override {
    for (HWND w : windows_) DestroyWindow(w);
    session.dialogWindow = nullptr;
  }
  HWND Dialog(const Bar& b) {
    HWND w = MakeDialog(b);
    windows_.push_back(w);
    session.dialogWindow = w;
    return w;
  }
  std::vector<HWND> windows_;
};

TEST_F(FileBar, DrawsFrameFillAndWhiteOnThePlaceholder) {
  const Bar b = {30, 50, 150, 6};
  HWND dialog = Dialog(b);
  const struct {
    uint32_t count, total;
  } cases[] = {{75, 150}, {1, 3}, {999, 1000}, {4036, 100000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " of " << c.total);
    PaintFileProgress(nullptr, c.count, c.total);
    ExpectBarAt(dialog, b, c.count, c.total);
  }
}

TEST_F(FileBar, ADialogMadeAgainIsDrawnWhereItsPlaceholderIs) {
  const Bar first = {30, 50, 150, 6};
  HWND old = Dialog(first);
  PaintFileProgress(nullptr, 1, 2);
  ExpectBarAt(old, first, 1, 2);
  DestroyWindow(old);
  windows_.clear();

  const Bar second = {120, 20, 200, 8};
  HWND dialog = Dialog(second);
  PaintFileProgress(nullptr, 1, 4);
  ExpectBarAt(dialog, second, 1, 4);
  EXPECT_EQ(PixelAt(dialog, first.x, first.y), BACKGROUND) << "drawn where the old one was";
}

TEST_F(FileBar, APlaceholderMadeAgainIsDrawnWhereItNowIs) {
  const Bar first = {30, 50, 150, 6};
  HWND dialog = Dialog(first);
  PaintFileProgress(nullptr, 1, 2);
  RemovePlaceholder(dialog);

  const Bar second = {60, 120, 100, 5};
  AddPlaceholder(dialog, second);
  PaintFileProgress(nullptr, 3, 4);
  ExpectBarAt(dialog, second, 3, 4);
  EXPECT_EQ(PixelAt(dialog, first.x, first.y), BACKGROUND) << "drawn where the old one was";
}

TEST_F(FileBar, NoPlaceholderDrawsNothing) {
  const Bar b = {30, 50, 150, 6};
  HWND dialog = Dialog(b);
  PaintFileProgress(nullptr, 1, 2);
  RemovePlaceholder(dialog);
  PaintFileProgress(nullptr, 1, 2);
  // No control: the rectangle is empty at the dialog's origin in screen
  // terms, so nothing may appear where the bar was.
  EXPECT_EQ(PixelAt(dialog, b.x + 1, b.y + b.h / 2), BACKGROUND);
}

}  // namespace
