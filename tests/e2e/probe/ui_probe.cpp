// ui-probe: an application on the framework that shows a line for every input event it gets
// and a fixed test pattern (box lines, blocks, the smiling face, cells in known attributes), so
// that terminal tests can check keys, mouse, glyphs and colours through a real terminal.
// 'q' ends it.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <deque>
#include <string>

#include "platform/keys.h"
#include "platform/terminal_screen.h"
#include "ui/program.h"

namespace {

constexpr int kLogTop = 2, kLogLines = 10, kPatternTop = 13;

const char* ModeName(platform::ScreenMode mode) {
  switch (mode) {
    case platform::ScreenMode::Color:
      return "COLOR";
    case platform::ScreenMode::BlackWhite:
      return "BW";
    case platform::ScreenMode::Monochrome:
      return "MONO";
  }
  return "?";
}

// The event as the tests read it; empty for events they do not look for.
std::string Describe(const TEvent& e) {
  char buf[64];
  const TMouseEvent& m = e.mouse;
  switch (e.what) {
    case evKeyDown:
      std::snprintf(buf, sizeof buf, "KEY %04X", e.keyDown.keyCode);
      break;
    case evMouseDown:
      std::snprintf(buf, sizeof buf, "%s %d %d B%d", m.doubleClick ? "DBL" : "DOWN", m.where.x,
                    m.where.y, m.buttons);
      break;
    case evMouseUp:
      std::snprintf(buf, sizeof buf, "UP %d %d B%d", m.where.x, m.where.y, m.buttons);
      break;
    case evMouseMove:
      std::snprintf(buf, sizeof buf, "DRAG %d %d B%d", m.where.x, m.where.y, m.buttons);
      break;
    case evMouseWheel:
      std::snprintf(buf, sizeof buf, "WHEEL %d %d %d", m.wheel, m.where.x, m.where.y);
      break;
    default:
      return {};
  }
  return buf;
}

// The whole screen: a header, the numbered event log and the pattern, in fixed attributes.
class TProbeView : public TView {
 public:
  TProbeView(const TRect& bounds, platform::ScreenMode mode) : TView(bounds), mode_(mode) {
    growMode = gfGrowHiX | gfGrowHiY;
    options |= ofSelectable;
    // A visible cursor at a known place, for the tests to find.
    SetCursor(5, kPatternTop + 6);
    ShowCursor();
  }

  void Log(const std::string& text) {
    char num[16];
    std::snprintf(num, sizeof num, "%04d ", ++count_);
    log_.push_back(num + text);
    if (log_.size() > kLogLines) log_.pop_front();
    DrawView();
  }

  void Draw() override {
    for (int y = 0; y < size.y; ++y) {
      TDrawBuffer b;
      b.MoveChar(0, ' ', 0x07, size.x);
      Row(b, y);
      // The last cell of the screen, which a terminal cannot write without care.
      if (y == size.y - 1) b.MoveStr(size.x - 1, "Z", 0x2F);
      WriteLine(0, y, size.x, 1, b);
    }
  }

 private:
  void Row(TDrawBuffer& b, int y) {
    if (y == 0) {
      char head[80];
      std::snprintf(head, sizeof head, "UI-PROBE PID %d MODE %s SIZE %dx%d", getpid(),
                    ModeName(mode_), size.x, size.y);
      b.MoveStr(0, head, 0x07);
    } else if (y >= kLogTop && y < kLogTop + static_cast<int>(log_.size())) {
      b.MoveStr(0, log_[y - kLogTop], 0x07);
    } else if (y == kPatternTop) {
      // Single and double box lines, the blocks 220 and 219, shades, the faces 01h and 02h.
      b.MoveStr(0, "\xDA\xC4\xC4\xBF \xC9\xCD\xCD\xBB \xDC\xDC \xDB\xDB \xB0\xB1\xB2 \x01\x02", 0);
    } else if (y == kPatternTop + 1) {
      b.MoveStr(0, "\xB3  \xB3 \xBA  \xBA", 0);
    } else if (y == kPatternTop + 2) {
      b.MoveStr(0, "\xC0\xC4\xC4\xD9 \xC8\xCD\xCD\xBC", 0);
    } else if (y == kPatternTop + 4) {
      // Cells in known attributes, each showing its own attribute in hex.
      int x = 0;
      for (uint8_t attr : {0x1E, 0x70, 0x4F, 0xCF, 0x0F, 0x07, 0x01}) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", attr);
        b.MoveStr(x, hex, attr);
        x += 3;
      }
    }
  }

  platform::ScreenMode mode_;
  int count_ = 0;
  std::deque<std::string> log_;
};

class TProbeApp : public TApplication {
 public:
  explicit TProbeApp(platform::ScreenDriver& driver) : TApplication(driver) {
    InitScreen();
    view_ = new TProbeView(GetExtent(), driver.Mode());
    Insert(view_);
    cols_ = view_->size.x, rows_ = view_->size.y;
  }

  // Every event is logged as it comes from the framework, before any view sees it.
  void GetEvent(TEvent& event) override {
    TApplication::GetEvent(event);
    if (TPoint s = view_->size; s.x != cols_ || s.y != rows_) {
      cols_ = s.x, rows_ = s.y;
      view_->Log("RESIZE " + std::to_string(cols_) + " " + std::to_string(rows_));
    }
    if (std::string text = Describe(event); !text.empty()) view_->Log(text);
  }

  void HandleEvent(TEvent& event) override {
    if (event.what == evKeyDown && event.keyDown.keyCode == platform::KeyCodeForChar('q')) {
      event.what = evCommand;
      event.message.command = cmQuit;
    }
    TApplication::HandleEvent(event);
  }

 private:
  TProbeView* view_;
  int cols_, rows_;
};

}  // namespace

int main() {
  std::setlocale(LC_ALL, "");
  platform::TerminalScreen screen;
  {
    TProbeApp app(screen);
    app.Run();
  }
  return 0;
}
