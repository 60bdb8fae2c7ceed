// The viewer's line splitter on any bytes, fed in chunks of any size: the lines it gives, the
// lines the viewer counts in its index and reads back from a file, and those it holds, are those
// of a plain splitter that looks at the whole text at once.
//
// Input: two bytes seeding the chunk sizes, then the text.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "readings/data_lines.h"
#include "readings/line_reader.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

struct Split {
  std::vector<std::string> lines;
  size_t endAt = std::string::npos;  // where byte 26 ended the text
};

// A line ends at CR LF, CR or LF; byte 26 ends the text; a line keeps its first 255 characters.
// A last line without a line end counts when it has characters, so does one that 26 ends.
Split Reference(std::string_view text) {
  Split s;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == 26) {
      s.endAt = i;
      break;
    }
    if (c == '\r' || c == '\n') {
      s.lines.push_back(line.substr(0, 255));
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) s.lines.push_back(line.substr(0, 255));
  return s;
}

// Chunk sizes from 0 to 299, mostly small, so that line ends and long lines fall across chunk
// borders everywhere.
class Chunker {
 public:
  explicit Chunker(uint32_t seed) : state_(seed * 2654435761u + 1) {}
  size_t Next() {
    state_ = state_ * 1103515245u + 12345u;
    const uint32_t r = state_ >> 16;
    return r % 4 == 0 ? r % 300 : r % 8;
  }

 private:
  uint32_t state_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t seed = data[0] | (data[1] << 8);
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  const Split expected = Reference(text);

  // The reader on its own: each chunk says whether the text goes on.
  {
    readings::LineReader reader;
    std::vector<std::string> lines;
    auto sink = [&](std::string_view line) {
      Require(line.size() <= readings::kMaxLineChars);
      for (char c : line) Require(!readings::IsLineBreak(c));
      lines.emplace_back(line);
    };
    Chunker chunker(seed);
    for (size_t at = 0; at <= text.size();) {
      const std::string_view chunk = text.substr(at, chunker.Next());
      const bool goesOn = reader.Feed(chunk, sink);
      at += chunk.size();
      Require(goesOn == (expected.endAt == std::string::npos || expected.endAt >= at));
      if (at == text.size()) break;
    }
    reader.Finish(sink);
    Require(reader.Ended() == (expected.endAt != std::string::npos));
    Require(lines == expected.lines);
  }

  // The index, with other chunks: the lines it counts and the longest of them.
  size_t widest = 0;
  for (const std::string& line : expected.lines) widest = std::max(widest, line.size());
  {
    readings::LineIndexer index;
    Chunker chunker(seed ^ 0x5555);
    for (size_t at = 0; at < text.size();) {
      const std::string_view chunk = text.substr(at, chunker.Next());
      at += chunk.size();
      if (!index.Feed(chunk.data(), chunk.size())) break;
    }
    Require(index.Lines() == static_cast<int64_t>(expected.lines.size()));
    Require(index.Longest() == widest);
    Require(index.Ended() == (expected.endAt != std::string::npos));
  }

  // The same text as a file, read back through the index, line by line and in one scan.
  {
    const int fd = memfd_create("lines", MFD_CLOEXEC);
    Require(fd >= 0);
    Require(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
    TDataLines lines;
    Require(lines.Open("/proc/self/fd/" + std::to_string(fd)).status ==
            readings::LoadStatus::kLoaded);
    close(fd);
    Require(lines.count == static_cast<int>(expected.lines.size()));
    Require(lines.longest == static_cast<int>(widest));
    for (int i = lines.count - 1; i >= 0; i -= 1 + i % 5)
      Require(lines.Line(i) == expected.lines[static_cast<size_t>(i)]);
    for (int i = 0; i < lines.count; ++i)
      Require(lines.Line(i) == expected.lines[static_cast<size_t>(i)]);
    int64_t next = 0;
    lines.ForLines(0, lines.count, [&](int64_t i, std::string_view line) {
      Require(i == next++ && line == expected.lines[static_cast<size_t>(i)]);
    });
    Require(next == lines.count);
  }

  // The viewer's load, with other chunks: the stored lines and the longest of them.
  {
    Chunker chunker(seed ^ 0xFFFF);
    readings::ChunkSource source = [&](const readings::ChunkSink& chunk) {
      for (size_t at = 0; at < text.size();) {
        const std::string_view piece = text.substr(at, chunker.Next());
        at += piece.size();
        if (!chunk(piece)) break;
      }
      return readings::ReadResult{};
    };
    TDataLines lines;
    int longest = -1;
    const readings::LoadResult result = readings::LoadDataLinesFrom(source, lines, longest);
    Require(result.status == readings::LoadStatus::kLoaded);
    Require(lines.count == static_cast<int>(expected.lines.size()));
    for (int i = 0; i < lines.count; ++i)
      Require(lines.Line(i) == expected.lines[static_cast<size_t>(i)]);
    Require(longest == static_cast<int>(widest));
  }
  return 0;
}
