#pragma once
// The screen driver of headless tests: scripted input in, the cell buffer out.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/screen_driver.h"

namespace platform {

class MemoryScreen : public ScreenDriver {
 public:
  explicit MemoryScreen(int cols = 80, int rows = 25, ScreenMode mode = ScreenMode::Color);

  int Columns() const override { return cols_; }
  int Rows() const override { return rows_; }
  ScreenMode Mode() const override { return mode_; }
  void Update(const Cell* cells) override;
  void SetCursor(int x, int y, bool visible) override;
  // Takes the next scripted input. With none left it calls the wait hook with timeoutMs (tests
  // advance virtual time there) and then the idle hook, which may script more for the next read;
  // a script that stays dry for 100000 reads aborts the test instead of hanging it.
  bool ReadInput(InputEvent& event, int timeoutMs) override;

  // Script.
  void Key(uint16_t keyCode, uint8_t shift = 0);
  void Keys(std::initializer_list<uint16_t> keyCodes);
  void Type(const std::string& text);  // plain characters
  void MouseDown(int x, int y, uint8_t buttons = 1, bool doubleClick = false);
  void MouseMove(int x, int y, uint8_t buttons = 1);
  void MouseUp(int x, int y);
  void Click(int x, int y) { MouseDown(x, y), MouseUp(x, y); }
  void Resize(int cols, int rows);
  void Push(const InputEvent& event) { queue_.push_back(event); }
  bool Pending() const { return !queue_.empty(); }
  std::function<void(int timeoutMs)> onWait;
  std::function<void()> onIdle;

  // What was shown by the last Update.
  Cell At(int x, int y) const { return shown_[y * cols_ + x]; }
  std::string Row(int y) const;                 // CP437 bytes
  std::string RowUtf8(int y) const;             // as a terminal shows it
  std::string Text(int x, int y, int w) const;  // CP437 bytes of part of a row
  std::string Dump() const;                     // every row as UTF-8, one line each
  bool Has(const std::string& text) const;      // some row shows these CP437 bytes
  int CursorX() const { return curX_; }
  int CursorY() const { return curY_; }
  bool CursorVisible() const { return curVisible_; }
  int UpdateCount() const { return updates_; }
  int ChangedCellsLastUpdate() const { return lastChanged_; }

 private:
  int cols_, rows_;
  ScreenMode mode_;
  std::vector<Cell> shown_;
  std::deque<InputEvent> queue_;
  int curX_ = 0, curY_ = 0;
  bool curVisible_ = false;
  int updates_ = 0, lastChanged_ = 0, dryReads_ = 0;
};

}  // namespace platform
