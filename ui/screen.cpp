#include "ui/screen.h"

#include <algorithm>

TScreen::TScreen(platform::ScreenDriver& driver)
    : driver_(driver),
      cols_(std::max(driver.Columns(), 0)),
      rows_(std::max(driver.Rows(), 0)),
      cells_(static_cast<size_t>(cols_) * rows_) {}

void TScreen::Flush() {
  const int dc = driver_.Columns(), dr = driver_.Rows();
  if (dc == cols_ && dr == rows_) {
    driver_.Update(cells_.data());
  } else {
    // The driver changed size before the application took the new size: show what fits rather
    // than hand it a buffer of the wrong size.
    std::vector<platform::Cell> fitted(static_cast<size_t>(std::max(dc, 0)) * std::max(dr, 0));
    for (int y = 0; y < std::min(dr, rows_); ++y)
      for (int x = 0; x < std::min(dc, cols_); ++x) fitted[y * dc + x] = At(x, y);
    driver_.Update(fitted.data());
  }
  const bool inside = curX_ >= 0 && curY_ >= 0 && curX_ < dc && curY_ < dr;
  driver_.SetCursor(inside ? curX_ : 0, inside ? curY_ : 0, curVisible_ && inside);
}

void TScreen::SetCursor(int x, int y, bool visible) {
  curX_ = x;
  curY_ = y;
  curVisible_ = visible;
}

void TScreen::Resize() {
  cols_ = std::max(driver_.Columns(), 0);
  rows_ = std::max(driver_.Rows(), 0);
  cells_.assign(static_cast<size_t>(cols_) * rows_, platform::Cell{});
  if (curX_ >= cols_ || curY_ >= rows_) curVisible_ = false;
}
