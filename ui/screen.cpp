#include "ui/screen.h"

#include <algorithm>

TScreen::TScreen(platform::ScreenDriver& driver)
    : driver_(driver),
      cols_(std::max(driver.Columns(), 0)),
      rows_(std::max(driver.Rows(), 0)),
      cells_(static_cast<size_t>(cols_) * rows_) {}

void TScreen::SetMinimumSize(int cols, int rows, std::string text) {
  minCols_ = cols;
  minRows_ = rows;
  tooSmallText_ = std::move(text);
}

bool TScreen::TooSmall() const {
  return driver_.Columns() < minCols_ || driver_.Rows() < minRows_;
}

void TScreen::Flush() {
  const int dc = driver_.Columns(), dr = driver_.Rows();
  if (TooSmall()) {
    // The views' own cells stay as they are drawn, for the moment the terminal grows again.
    std::vector<platform::Cell> notice(static_cast<size_t>(std::max(dc, 0)) * std::max(dr, 0));
    const int n = static_cast<int>(tooSmallText_.size());
    const int x0 = std::max((dc - n) / 2, 0), y = dr / 2;
    for (int i = 0; i < n && x0 + i < dc && y < dr; ++i)
      notice[y * dc + x0 + i].ch = static_cast<uint8_t>(tooSmallText_[i]);
    driver_.Update(notice.data());
    driver_.SetCursor(0, 0, false);
    return;
  }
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
