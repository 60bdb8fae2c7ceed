#pragma once
// The commands of the overwrite question's buttons.
#include <cstdint>

constexpr uint16_t cmRewrite = 132;  // "from the beginning of the file"
constexpr uint16_t cmAppend = 133;   // "from the current position"
