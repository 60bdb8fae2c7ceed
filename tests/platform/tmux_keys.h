#pragma once
// Key sequences as the terminal library knows them under tmux-256color, with three names of no
// interest to the program; for the decoder's tests and its fuzz target.
#include "platform/terminal_input.h"

inline platform::TerminalInput::Setup TmuxKeys() {
  platform::TerminalInput::Setup setup;
  setup.keys = {
      {"\033OA", "KEY_UP"},        {"\033OB", "KEY_DOWN"},      {"\033OD", "KEY_LEFT"},
      {"\033OC", "KEY_RIGHT"},     {"\033[1~", "KEY_HOME"},     {"\033[4~", "KEY_END"},
      {"\033[5~", "KEY_PPAGE"},    {"\033[6~", "KEY_NPAGE"},    {"\033[2~", "KEY_IC"},
      {"\033[3~", "KEY_DC"},       {"\033OM", "KEY_ENTER"},     {"\033[Z", "KEY_BTAB"},
      {"\033OP", "KEY_F(1)"},      {"\033OQ", "KEY_F(2)"},      {"\033[21~", "KEY_F(10)"},
      {"\033[23~", "KEY_F(11)"},   {"\033[24~", "KEY_F(12)"},   {"\033[1;2P", "KEY_F(13)"},
      {"\033[21;2~", "KEY_F(22)"}, {"\033[1;5P", "KEY_F(25)"},  {"\033[1;3Q", "KEY_F(50)"},
      {"\033[18;3~", "KEY_F(55)"}, {"\033[21;3~", "KEY_F(58)"}, {"\033[1;2D", "KEY_SLEFT"},
      {"\033[1;2A", "KEY_SR"},     {"\033[1;2B", "kDN"},        {"\033[1;5D", "kLFT5"},
      {"\033[1;5C", "kRIT5"},      {"\033[1;5H", "kHOM5"},      {"\033[6;5~", "kNXT5"},
      {"\033[1;3A", "kUP3"},       {"\033[3;7~", "kDC7"},       {"\033[M", "KEY_MOUSE"},
      {"\033[I", "kxIN"},          {"\033[25~", "KEY_F(61)"},   {"\177", "KEY_BACKSPACE"},
  };
  return setup;
}
