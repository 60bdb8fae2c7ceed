// The enlarged readout: the counter's display as seven-segment glyphs of block characters.
#include <array>

#include "readout/live_readout.h"
#include "ui/program.h"

namespace {

constexpr uint8_t lowerHalf = 220;
constexpr uint8_t fullBlock = 219;
constexpr uint8_t blankCell = 255;
constexpr uint16_t litColor = 2;  // application palette entries
constexpr uint16_t clearColor = 3;

// A run of cells of one segment: row offset, first column offset, length, character.
struct SegmentRun {
  uint8_t row, column, length, ch;
};

struct Segment {
  uint8_t mask;
  std::array<SegmentRun, 3> runs;  // runs of length 0 are unused
};

// Painting order a, d, g, b, c, f, e, point: where two segments share a cell the later wins.
constexpr std::array<Segment, 8> kSegments = {{
    {0x01, {{{0, 0, 5, lowerHalf}}}},                                              // a
    {0x08, {{{4, 0, 5, lowerHalf}}}},                                              // d
    {0x40, {{{2, 0, 5, lowerHalf}}}},                                              // g
    {0x02, {{{0, 4, 1, lowerHalf}, {1, 4, 1, fullBlock}, {2, 4, 1, fullBlock}}}},  // b
    {0x04, {{{3, 4, 1, fullBlock}, {4, 4, 1, fullBlock}}}},                        // c
    {0x20, {{{0, 0, 1, lowerHalf}, {1, 0, 1, fullBlock}, {2, 0, 1, fullBlock}}}},  // f
    {0x10, {{{3, 0, 1, fullBlock}, {4, 0, 1, fullBlock}}}},                        // e
    {0x80, {{{4, 6, 1, lowerHalf}}}},                                              // point
}};

constexpr int glyphPitch = 8;
constexpr int firstGlyphColumn = 4;
constexpr int firstGlyphRow = 3;
constexpr int interiorWidth = 67;
constexpr int interiorRows = 10;

}  // namespace

void LiveReadout::RunLargeReadout(uint8_t port) {
  link_.OpenCounterPort(port);
  std::string lastSegments, newSegments;
  for (;;) {
    if (!link_.ReadDisplay(newSegments)) {
      host_.ShowLinkError();
      return;
    }
    if (newSegments != lastSegments) DrawSegmentText(newSegments, firstGlyphColumn, firstGlyphRow);
    lastSegments = newSegments;
    if (KeyHit()) return;
    if (Relaid()) {
      DrawSegmentText(lastSegments, firstGlyphColumn, firstGlyphRow);
      host_.Program().Flush();
    }
  }
}

void LiveReadout::DrawSegmentText(const std::string& codes, uint8_t x, uint8_t y) {
  TDrawBuffer row;
  row.MoveChar(0, blankCell, static_cast<uint8_t>(host_.Program().GetColor(clearColor)),
               interiorWidth + 1);
  for (int r = 1; r <= interiorRows; ++r) window_->WriteLine(1, r, interiorWidth, 1, row);
  for (unsigned char code : codes) {
    DrawSegmentGlyph(x, y, code);
    x = static_cast<uint8_t>(x + glyphPitch);
  }
}

void LiveReadout::DrawSegmentGlyph(uint8_t x, uint8_t y, uint8_t code) {
  const auto attr = static_cast<uint8_t>(host_.Program().GetColor(litColor));
  auto paint = [&](const SegmentRun& run) {
    TDrawBuffer cells;
    cells.MoveChar(0, run.ch, attr, run.length);
    window_->WriteLine(x + run.column, y + run.row, run.length, 1, cells);
  };
  for (const Segment& segment : kSegments) {
    if (!(code & segment.mask)) continue;
    for (const SegmentRun& run : segment.runs)
      if (run.length) paint(run);
  }
}
