/*
 * Numbers the commands and broadcasts that views exchange, and provides a set type that records
 * which commands are enabled. TCommandSet keeps one bit for each number it covers; larger numbers
 * pass through its methods without being stored, and Has reports them as present. The operators
 * combine whole sets bit by bit, so adding or removing a group of commands needs no loop.
 */
#pragma once
#include <bitset>
#include <cstdint>
#include <initializer_list>

// The framework's own commands.
constexpr uint16_t cmValid = 0;
constexpr uint16_t cmQuit = 1;
constexpr uint16_t cmError = 2;
constexpr uint16_t cmMenu = 3;
constexpr uint16_t cmClose = 4;
constexpr uint16_t cmZoom = 5;
constexpr uint16_t cmResize = 6;
constexpr uint16_t cmNext = 7;
constexpr uint16_t cmPrev = 8;
constexpr uint16_t cmHelp = 9;
constexpr uint16_t cmOK = 10;
constexpr uint16_t cmCancel = 11;
constexpr uint16_t cmYes = 12;
constexpr uint16_t cmNo = 13;
constexpr uint16_t cmDefault = 14;
// Broadcasts.
constexpr uint16_t cmReceivedFocus = 50;
constexpr uint16_t cmReleasedFocus = 51;
constexpr uint16_t cmCommandSetChanged = 52;
constexpr uint16_t cmScrollBarChanged = 53;
constexpr uint16_t cmScrollBarClicked = 54;
constexpr uint16_t cmSelectWindowNum = 55;
constexpr uint16_t cmListItemFocused = 56;   // a list moved its focus (infoPtr: the list)
constexpr uint16_t cmListItemSelected = 57;  // an item was double-clicked (infoPtr: the list)
constexpr uint16_t cmRecordHistory = 60;
// The file and directory dialogs' own buttons; above 255, so never disabled.
constexpr uint16_t cmFileOpen = 1001;
constexpr uint16_t cmFileReplace = 1002;
constexpr uint16_t cmDirChange = 1005;
constexpr uint16_t cmDirRevert = 1006;

constexpr uint16_t hcNoContext = 0;
constexpr uint16_t hcDragging = 1;

// A set over the command numbers 0..255; numbers above 255 cannot be disabled.
class TCommandSet {
 public:
  TCommandSet() = default;
  TCommandSet(std::initializer_list<uint16_t> cmds) {
    for (auto c : cmds) Enable(c);
  }
  // The range test comes first because bitset::test throws for a position outside the set.
  bool Has(uint16_t cmd) const { return cmd > 255 || bits_.test(cmd); }
  void Enable(uint16_t cmd) {
    if (cmd <= 255) bits_.set(cmd);
  }
  void Disable(uint16_t cmd) {
    if (cmd <= 255) bits_.reset(cmd);
  }
  // Both ends are included, and `from` above `to` does nothing. The counter is wider than
  // uint16_t, so the loop still ends when `to` is 65535.
  void EnableRange(uint16_t from, uint16_t to) {
    for (unsigned c = from; c <= to; ++c) Enable(c);
  }
  TCommandSet& operator+=(const TCommandSet& s) { return bits_ |= s.bits_, *this; }
  TCommandSet& operator-=(const TCommandSet& s) { return bits_ &= ~s.bits_, *this; }
  TCommandSet operator+(const TCommandSet& s) const { return TCommandSet(*this) += s; }
  bool operator==(const TCommandSet&) const = default;
  // Looks at the stored bits alone: an empty set still answers true to Has(1001).
  bool Empty() const { return bits_.none(); }
  static TCommandSet All() {
    TCommandSet s;
    s.bits_.set();
    return s;
  }

 private:
  std::bitset<256> bits_;
};
