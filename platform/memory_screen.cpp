/*
 * Stands in for a terminal in tests. The scripting methods queue input events that ReadInput hands
 * out in order, while Update keeps a copy of the cells for the text methods to search and print.
 * Hooks run when the queue is empty, so a test can react to the program's waiting.
 */
#include "platform/memory_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/keys.h"

namespace platform {

namespace {

// Dry reads in a row after which a test is taken to wait for input it never scripted.
constexpr int maxDryReads = 100000;

}  // namespace

MemoryScreen::MemoryScreen(int cols, int rows, ScreenMode mode)
    : cols_(std::max(cols, 0)),
      rows_(std::max(rows, 0)),
      mode_(mode),
      shown_(static_cast<size_t>(cols_) * rows_) {}

// Expects at least columns times rows cells, row after row. The update count grows even when no
// cell differs.
void MemoryScreen::Update(const Cell* cells) {
  int changed = 0;
  for (size_t i = 0; i < shown_.size(); ++i) {
    if (shown_[i] == cells[i]) continue;
    shown_[i] = cells[i];
    ++changed;
  }
  ++updates_;
  lastChanged_ = changed;
}

void MemoryScreen::SetCursor(int x, int y, bool visible) {
  curX_ = x;
  curY_ = y;
  curVisible_ = visible;
}

// False means the event was left untouched.
bool MemoryScreen::ReadInput(InputEvent& event, int timeoutMs) {
  if (queue_.empty()) {
    // The wait passed with nothing: what the hooks script arrives at the next read.
    if (onWait) onWait(timeoutMs);
    if (onIdle) onIdle();
    // Input queued by a hook resets the dry count but is not delivered by this call, which still
    // reports a timeout.
    if (!queue_.empty()) {
      dryReads_ = 0;
      return false;
    }
    if (++dryReads_ >= maxDryReads) {
      std::fprintf(stderr,
                   "MemoryScreen: %d reads in a row found no scripted input: the test waits for "
                   "an event it never scripted. The screen dump at that point:\n%s\n",
                   maxDryReads, Dump().c_str());
      std::abort();
    }
    return false;
  }
  dryReads_ = 0;
  event = queue_.front();
  queue_.pop_front();
  if (event.kind == InputKind::Resize) {
    // The new size is the driver's from the moment the program reads the report.
    cols_ = std::max(event.x, 0);
    rows_ = std::max(event.y, 0);
    // The old picture is dropped, so the next Update counts every cell that differs from a default
    // one.
    shown_.assign(static_cast<size_t>(cols_) * rows_, Cell{});
  }
  return true;
}

void MemoryScreen::Key(uint16_t keyCode, uint8_t shift) {
  queue_.push_back(KeyEvent(keyCode, shift));
}

void MemoryScreen::Keys(std::initializer_list<uint16_t> keyCodes) {
  for (uint16_t k : keyCodes) Key(k);
}

// A line feed is typed as Ctrl+J (240Ah); use a carriage return for Enter.
void MemoryScreen::Type(const std::string& text) {
  for (unsigned char c : text) Key(KeyCodeForChar(c));
}

void MemoryScreen::MouseDown(int x, int y, uint8_t buttons, bool doubleClick) {
  InputEvent e;
  e.kind = InputKind::MouseDown;
  e.x = x, e.y = y;
  e.buttons = buttons;
  e.doubleClick = doubleClick;
  queue_.push_back(e);
}

void MemoryScreen::MouseMove(int x, int y, uint8_t buttons) {
  InputEvent e;
  e.kind = InputKind::MouseMove;
  e.x = x, e.y = y;
  e.buttons = buttons;
  queue_.push_back(e);
}

void MemoryScreen::MouseUp(int x, int y) {
  InputEvent e;
  e.kind = InputKind::MouseUp;
  e.x = x, e.y = y;
  queue_.push_back(e);
}

// Columns and Rows keep their old values until ReadInput takes this event.
void MemoryScreen::Resize(int cols, int rows) {
  InputEvent e;
  e.kind = InputKind::Resize;
  e.x = cols, e.y = rows;
  queue_.push_back(e);
}

std::string MemoryScreen::Row(int y) const {
  return Text(0, y, cols_);
}

// Rows are searched one at a time, so text that runs on into the next row is not found.
bool MemoryScreen::Has(const std::string& text) const {
  for (int y = 0; y < rows_; ++y)
    if (Row(y).find(text) != std::string::npos) return true;
  return false;
}

std::string MemoryScreen::RowUtf8(int y) const {
  return Cp437ToUtf8(Row(y));
}

// The part outside the screen is clipped, so the result may be shorter than w: x = -2 with w = 5
// gives columns 0 to 2. A row off the screen gives an empty string.
std::string MemoryScreen::Text(int x, int y, int w) const {
  std::string s;
  if (y < 0 || y >= rows_) return s;
  for (int i = std::max(x, 0); i < std::min(x + w, cols_); ++i)
    s += static_cast<char>(shown_[static_cast<size_t>(y) * cols_ + i].ch);
  return s;
}

std::string MemoryScreen::Dump() const {
  std::string s;
  for (int y = 0; y < rows_; ++y) {
    s += RowUtf8(y);
    s += '\n';
  }
  return s;
}

}  // namespace platform
