#pragma once
// The check byte of a reply frame, fixed by the instrument: c starts at 78 and takes each byte
// b from the second to the one before the check as c = (256 c + b) mod 177.
#include <cstdint>
#include <string_view>

namespace serial {

constexpr uint16_t frameCheckSeed = 78;
constexpr uint16_t frameCheckModulus = 177;

// The check over `covered` (frame bytes 2 .. n-1).
inline uint8_t FrameCheck(std::string_view covered) {
  uint16_t c = frameCheckSeed;
  for (unsigned char b : covered) c = static_cast<uint16_t>((256u * c + b) % frameCheckModulus);
  return static_cast<uint8_t>(c);
}

}  // namespace serial
