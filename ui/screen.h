#pragma once
// The screen the views draw into: one cell buffer over the driver, sent to it by Flush.
#include <string>
#include <vector>

#include "platform/screen_driver.h"

class TScreen {
 public:
  explicit TScreen(platform::ScreenDriver& driver);
  int Columns() const { return cols_; }
  int Rows() const { return rows_; }
  platform::Cell& At(int x, int y) { return cells_[y * cols_ + x]; }
  const platform::Cell& At(int x, int y) const { return cells_[y * cols_ + x]; }
  // Sends the buffer and the cursor to the driver; the driver writes only what changed.
  void Flush();
  void SetCursor(int x, int y, bool visible);
  // Takes the driver's new size (after a resize event).
  void Resize();
  platform::ScreenDriver& Driver() { return driver_; }
  // A terminal smaller than cols x rows shows only `text`, centred, in place of the views'
  // picture, which comes back whole as soon as the terminal is large enough.
  void SetMinimumSize(int cols, int rows, std::string text);
  // Whether the terminal is smaller than that now.
  bool TooSmall() const;

 private:
  platform::ScreenDriver& driver_;
  int cols_, rows_;
  std::vector<platform::Cell> cells_;
  int curX_ = 0, curY_ = 0;
  bool curVisible_ = false;
  int minCols_ = 0, minRows_ = 0;
  std::string tooSmallText_;
};
