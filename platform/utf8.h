#pragma once
// UTF-8 as the program's outputs need it: JSON strings, and outside text shown in a message.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 when there is none.
size_t Utf8Length(std::string_view s);

// `text` made safe to show on a terminal: control characters (C0, DEL, C1) and bytes that are
// no UTF-8 as \xNN, a backslash doubled; longer than `most` bytes, cut there with the length.
std::string Shown(std::string_view text, size_t most = 80);

}  // namespace platform
