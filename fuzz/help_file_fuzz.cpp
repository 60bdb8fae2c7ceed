// Feeds arbitrary bytes to the help-file loader and lays out every topic it finds. The input's
// checksum is made right first, so that the search reaches the index and topic readers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/help_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (RegisterHelpFile(), true);
  (void)registered;
  std::vector<uint8_t> bytes(data, data + size);
  SealHelpFile(bytes);
  THelpFile file(std::make_unique<TMemoryStream>(std::move(bytes)));
  for (const auto& entry : file.index->entries) {
    std::unique_ptr<THelpTopic> topic = file.GetTopic(entry.first);
    for (int width : {1, 46}) {
      THelpLayout layout(*topic, width);
      for (int y = 0; y < layout.NumLines() && y < 64; ++y) {
        layout.Text(y);
        for (int x = 0; x < width; ++x) layout.RefAt(x, y);
      }
      for (size_t r = 0; r < topic->crossRefs.size() && r < 64; ++r)
        layout.RefStart(static_cast<int>(r));
    }
  }
  return 0;
}
