#pragma once
// Turns a help source text into the topics of a help file.
//
// The source, line by line (a CR before the line end is dropped):
//   # ...                    a comment
//   .topic NAME NUMBER       starts the topic of help context NUMBER (0 to 65535); NAME lets
//                            cross references name it
//   (empty line)             ends a paragraph and stands as an empty line itself
//   (starts with a blank)    a line shown as it is written, never wrapped: tables, examples
//   (any other text)         flowing text: lines up to the next empty or verbatim line form one
//                            paragraph, joined by single blanks and wrapped to the window
// In text, {SHOWN:TARGET} is a cross reference showing SHOWN and leading to the topic TARGET
// (a topic's NAME or NUMBER); {{ and }} stand for the braces themselves. Tabs are refused, so
// what the author lines up stays lined up.
#include <string>
#include <string_view>
#include <vector>

#include "ui/help_file.h"

namespace helpc {

struct Problem {
  int line;  // from 1; 0 for the text as a whole
  std::string message;
};

struct Compiled {
  std::vector<THelpEntry> entries;
  std::vector<Problem> problems;  // nothing is to be written unless this is empty
};

Compiled CompileHelp(std::string_view source);

}  // namespace helpc
