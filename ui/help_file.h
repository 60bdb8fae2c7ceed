#pragma once
// The help file: topics of paragraphs with cross references, and an index from 16-bit help
// contexts to the topics. All numbers little-endian.
//
//   offset 0   8 bytes  signature "CITAHLP" 1Ah
//   offset 8   u32      position of the index object
//   offset 12  u32      CRC-32 (IEEE) of every byte from offset 16 to the end
//   then       the topic objects, each at the position its index entries give, then the index
//
// An object is its u16 type number followed by its data:
//   topic (helpTopicType): u16 paragraph count, each paragraph u8 flags (hpWrap), u16 length and
//     its bytes; u16 cross-reference count, each u16 target context, u16 paragraph (from 0),
//     u16 offset of its first byte in that paragraph, u16 length (at least 1, inside the
//     paragraph)
//   index (helpIndexType): u16 entry count, each u16 context and u32 topic position
//
// A paragraph with hpWrap flows to the width of the window; without it, it is one line shown as
// it is written (tables, examples). An empty paragraph is an empty line.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/geometry.h"
#include "ui/stream.h"

constexpr uint16_t helpTopicType = 0x4854;
constexpr uint16_t helpIndexType = 0x4849;
constexpr char helpSignature[] = "CITAHLP\x1A";
constexpr size_t helpSignatureSize = sizeof(helpSignature) - 1;
constexpr int64_t helpHeaderSize = helpSignatureSize + 4 + 4;
constexpr int64_t helpMaxSize = int64_t{16} << 20;  // far beyond any help text
constexpr uint8_t hpWrap = 0x01;
constexpr const char* noHelpText = "No help available in this context.";

struct THelpParagraph {
  std::string text;
  bool wrap = true;
};

struct TCrossRef {
  uint16_t ref = 0;  // the context it leads to
  uint16_t paragraph = 0;
  uint16_t offset = 0;
  uint16_t length = 0;
  bool operator==(const TCrossRef&) const = default;
};

class THelpTopic : public TStreamable {
 public:
  uint16_t StreamType() const override { return helpTopicType; }
  // A cross reference that does not lie inside its paragraph makes the topic a read error.
  void Read(TStream& s) override;
  void Write(TStream& s) const override;

  std::vector<THelpParagraph> paragraphs;
  std::vector<TCrossRef> crossRefs;
};

// A topic laid out for a width: each line is a part of one paragraph.
class THelpLayout {
 public:
  struct Line {
    int paragraph = 0;
    int start = 0, end = 0;  // bytes of the paragraph's text
  };

  THelpLayout(const THelpTopic& topic, int width);
  int NumLines() const { return static_cast<int>(lines.size()); }
  // The length of the longest line.
  int MaxLength() const { return maxLength_; }
  std::string_view Text(int line) const;
  // The cross reference (its index in the topic) under column x of line y; -1 when none.
  int RefAt(int x, int y) const;
  // Column (x) and line (y) of the first character of cross reference `ref`.
  TPoint RefStart(int ref) const;

  std::vector<Line> lines;

 private:
  const THelpTopic& topic_;
  int maxLength_ = 0;
};

class THelpIndex : public TStreamable {
 public:
  uint16_t StreamType() const override { return helpIndexType; }
  void Read(TStream& s) override;
  void Write(TStream& s) const override;
  // Where the topic of `context` lies; -1 when it has none.
  int64_t Position(uint16_t context) const;
  void Add(uint16_t context, uint32_t position) { entries.emplace_back(context, position); }

  std::vector<std::pair<uint16_t, uint32_t>> entries;
};

// Reads the header and the index from the stream it owns and checks the whole file: its
// signature, its checksum and that every topic of the index can be read. A stream that fails to
// open, or a file that is not a whole help file (empty, foreign, cut or damaged), leaves the
// stream's status not stOk.
class THelpFile {
 public:
  explicit THelpFile(std::unique_ptr<TStream> s);
  // The topic of `context`; for a context without a topic, or one that cannot be read, a topic
  // saying that there is no help.
  std::unique_ptr<THelpTopic> GetTopic(uint16_t context);
  static std::unique_ptr<THelpTopic> InvalidTopic();

  std::unique_ptr<TStream> stream;
  std::unique_ptr<THelpIndex> index;  // never null
};

// One topic of a file to write, with every context that leads to it.
struct THelpEntry {
  std::vector<uint16_t> contexts;
  THelpTopic topic;
};

// Writes a whole help file from the stream's start; failures are left in the stream's status.
void WriteHelpFile(TStream& s, const std::vector<THelpEntry>& entries);

// The checksum of a help file's body (the bytes after its header).
uint32_t HelpChecksum(const uint8_t* body, size_t n);
// Writes the checksum of `file`'s body into its header (the file is at least a header long).
void SealHelpFile(std::vector<uint8_t>& file);

// Registers the topic and index types with the stream registry: without them no index loads.
void RegisterHelpFile();
