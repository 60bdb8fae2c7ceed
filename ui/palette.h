#pragma once
// Palettes map a view's colour numbers (from 1) to its owner's, up to the application's
// palette, whose entries are PC text attributes.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

class TPalette {
 public:
  TPalette() = default;  // empty: the view passes colour numbers through unchanged
  TPalette(std::initializer_list<uint8_t> entries) : data_(entries) {}
  TPalette(const uint8_t* entries, size_t count) : data_(entries, entries + count) {}
  size_t Size() const { return data_.size(); }
  // Entry `index` counted from 1; 0 outside the table.
  uint8_t operator[](size_t index) const {
    return index >= 1 && index <= data_.size() ? data_[index - 1] : 0;
  }
  void Append(std::initializer_list<uint8_t> entries) { data_.insert(data_.end(), entries); }

 private:
  std::vector<uint8_t> data_;
};

// AppPalette values.
constexpr int apColor = 0;
constexpr int apBlackWhite = 1;
constexpr int apMonochrome = 2;

// The framework's standard application palette of each kind: entries 1 to 127.
//   1 desktop, 2-7 general grey (2 = 70h normal, 3 = 78h dim), 8-15 blue window,
//   16-23 cyan window, 24-31 grey window, 32-63 dialog, 64-69 menus and status line.
const TPalette& StandardAppPalette(int appPalette);

// Window palettes (wpXxx select one of them), mapping into the application palette.
constexpr uint8_t wpBlueWindow = 0;
constexpr uint8_t wpCyanWindow = 1;
constexpr uint8_t wpGrayWindow = 2;
