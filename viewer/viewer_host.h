#pragma once
// What the data viewer needs of the application that opens it; the application provides it,
// and so can a test that builds a viewer on its own.
#include <string_view>

class ViewerHost {
 public:
  virtual ~ViewerHost() = default;
  // Fills the notice texts with the file-access message and shows them; returns once the
  // operator has closed the notice. `problem` says which file failed and why ("PATH: reason").
  virtual void ShowFileError(std::string_view problem) = 0;
};
