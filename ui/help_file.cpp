/*
 * Loads help topics from a checked binary stream, breaks them into lines for display, and writes
 * such streams. The THelpFile constructor verifies the stream and keeps its index; GetTopic looks
 * a context up there, seeks to the topic and decodes a fresh copy that the caller owns.
 * THelpLayout keeps a reference to a topic, which must outlive it, and maps columns and lines to
 * bytes of text and back. Errors travel in the stream's status, so loops and later steps test it
 * before going on.
 */
#include "ui/help_file.h"

#include <algorithm>
#include <cstring>

namespace {

std::unique_ptr<TStreamable> BuildTopic() {
  return std::make_unique<THelpTopic>();
}
std::unique_ptr<TStreamable> BuildIndex() {
  return std::make_unique<THelpIndex>();
}

// The stored form of a paragraph's length: a longer text is cut to what the field holds.
uint16_t StoredLength(const std::string& text) {
  return static_cast<uint16_t>(std::min<size_t>(text.size(), UINT16_MAX));
}

}  // namespace

// WriteHelpFile calls this itself; the THelpFile constructor does not, so a program that only
// reads help must call it first.
void RegisterHelpFile() {
  RegisterType({helpTopicType, BuildTopic});
  RegisterType({helpIndexType, BuildIndex});
}

// ---- THelpTopic

void THelpTopic::Read(TStream& s) {
  paragraphs.clear();
  crossRefs.clear();
  const uint16_t count = s.ReadU16();
  for (uint16_t i = 0; i < count && s.status == stOk; ++i) {
    THelpParagraph p;
    p.wrap = s.ReadU8() & hpWrap;
    p.text = s.ReadBytes(s.ReadU16());
    paragraphs.push_back(std::move(p));
  }
  const uint16_t refs = s.ReadU16();
  // Eight bytes each: a damaged count allocates nothing beyond what the file holds.
  if (s.status == stOk && refs * int64_t{8} > s.Left()) s.Error(stReadError);
  for (uint16_t i = 0; i < refs && s.status == stOk; ++i) {
    TCrossRef r;
    r.ref = s.ReadU16();
    r.paragraph = s.ReadU16();
    r.offset = s.ReadU16();
    r.length = s.ReadU16();
    // The 16-bit fields are added as int, so the sum cannot wrap round. In a text of 10 bytes,
    // offset 7 with length 3 is accepted, and offset 8 with length 3 is refused.
    const bool inside = r.paragraph < paragraphs.size() && r.length > 0 &&
                        r.offset + r.length <= paragraphs[r.paragraph].text.size();
    if (!inside) s.Error(stReadError);
    crossRefs.push_back(r);
  }
}

void THelpTopic::Write(TStream& s) const {
  s.WriteU16(static_cast<uint16_t>(std::min<size_t>(paragraphs.size(), UINT16_MAX)));
  for (size_t i = 0; i < paragraphs.size() && i < UINT16_MAX; ++i) {
    const THelpParagraph& p = paragraphs[i];
    // One value serves as the length field and as the byte count, so a reader stays in step even
    // when the text was cut.
    const uint16_t length = StoredLength(p.text);
    s.WriteU8(p.wrap ? hpWrap : 0);
    s.WriteU16(length);
    s.Write(p.text.data(), length);
  }
  s.WriteU16(static_cast<uint16_t>(std::min<size_t>(crossRefs.size(), UINT16_MAX)));
  for (size_t i = 0; i < crossRefs.size() && i < UINT16_MAX; ++i) {
    const TCrossRef& r = crossRefs[i];
    s.WriteU16(r.ref);
    s.WriteU16(r.paragraph);
    s.WriteU16(r.offset);
    s.WriteU16(r.length);
  }
}

// ---- THelpLayout

THelpLayout::THelpLayout(const THelpTopic& topic, int width) : topic_(topic) {
  const int w = std::max(width, 1);
  for (int pi = 0; pi < static_cast<int>(topic.paragraphs.size()); ++pi) {
    const THelpParagraph& p = topic.paragraphs[pi];
    const std::string& t = p.text;
    const int n = static_cast<int>(t.size());
    if (!p.wrap || n == 0) {
      lines.push_back({pi, 0, n});
      continue;
    }
    int pos = 0;
    while (pos < n) {
      if (n - pos <= w) {
        lines.push_back({pi, pos, n});
        break;
      }
      // The last blank that leaves at most w characters on the line; none: the word is cut.
      int cut = pos + w;
      while (cut > pos && t[cut] != ' ') --cut;
      int end = cut > pos ? cut : pos + w;
      // While end moves back over blanks, next moves on past them, so the blanks at a break belong
      // to no line.
      int next = end;
      while (end > pos && t[end - 1] == ' ') --end;
      while (next < n && t[next] == ' ') ++next;
      lines.push_back({pi, pos, end});
      pos = next;
    }
  }
  for (const Line& l : lines) maxLength_ = std::max(maxLength_, l.end - l.start);
}

// A line number outside the layout gives an empty view, so drawing may run past the last line. The
// view points into the topic's own text.
std::string_view THelpLayout::Text(int line) const {
  if (line < 0 || line >= NumLines()) return {};
  const Line& l = lines[line];
  return std::string_view(topic_.paragraphs[l.paragraph].text).substr(l.start, l.end - l.start);
}

// Adding the line's start turns column x into a byte of the paragraph. Columns past the line's end
// hit nothing, and where references overlap, the first in the list wins.
int THelpLayout::RefAt(int x, int y) const {
  if (y < 0 || y >= NumLines() || x < 0) return -1;
  const Line& l = lines[y];
  const int at = l.start + x;
  if (at >= l.end) return -1;
  for (int i = 0; i < static_cast<int>(topic_.crossRefs.size()); ++i) {
    const TCrossRef& r = topic_.crossRefs[i];
    if (r.paragraph == l.paragraph && at >= r.offset && at < r.offset + r.length) return i;
  }
  return -1;
}

TPoint THelpLayout::RefStart(int ref) const {
  if (ref < 0 || ref >= static_cast<int>(topic_.crossRefs.size())) return {0, 0};
  const TCrossRef& r = topic_.crossRefs[ref];
  for (int y = 0; y < NumLines(); ++y) {
    const Line& l = lines[y];
    // The wrap may have dropped blanks that begin a reference: it starts on the next line then.
    if (l.paragraph == r.paragraph && r.offset < l.end && r.offset + r.length > l.start)
      return {std::max(r.offset - l.start, 0), y};
  }
  return {0, 0};
}

// ---- THelpIndex

void THelpIndex::Read(TStream& s) {
  entries.clear();
  const uint16_t count = s.ReadU16();
  if (s.status == stOk && count * int64_t{6} > s.Left()) s.Error(stReadError);
  for (uint16_t i = 0; i < count && s.status == stOk; ++i) {
    const uint16_t context = s.ReadU16();
    const uint32_t position = s.ReadU32();
    entries.emplace_back(context, position);
  }
}

void THelpIndex::Write(TStream& s) const {
  s.WriteU16(static_cast<uint16_t>(std::min<size_t>(entries.size(), UINT16_MAX)));
  for (size_t i = 0; i < entries.size() && i < UINT16_MAX; ++i) {
    s.WriteU16(entries[i].first);
    s.WriteU32(entries[i].second);
  }
}

// When a context is listed twice, its first entry wins. The 64-bit result keeps -1 apart from any
// stored position.
int64_t THelpIndex::Position(uint16_t context) const {
  for (const auto& [c, pos] : entries)
    if (c == context) return pos;
  return -1;
}

// ---- THelpFile

THelpFile::THelpFile(std::unique_ptr<TStream> s)
    : stream(std::move(s)), index(std::make_unique<THelpIndex>()) {
  if (!stream) return;
  TStream& st = *stream;
  if (st.status != stOk) return;
  // Anything but a whole help file is refused: its help would be nothing or made-up text.
  const int64_t size = st.GetSize();
  if (size < helpHeaderSize || size > helpMaxSize) {
    st.Error(stReadError);
    return;
  }
  char signature[helpSignatureSize];
  st.Read(signature, helpSignatureSize);
  if (st.status != stOk || std::memcmp(signature, helpSignature, helpSignatureSize) != 0) {
    st.Error(stReadError);
    return;
  }
  const uint32_t at = st.ReadU32();
  const uint32_t sum = st.ReadU32();
  const std::string body = st.ReadBytes(static_cast<size_t>(size - helpHeaderSize));
  if (st.status == stOk &&
      HelpChecksum(reinterpret_cast<const uint8_t*>(body.data()), body.size()) != sum)
    st.Error(stReadError);
  if (st.status == stOk && (at < helpHeaderSize || at >= size)) st.Error(stReadError);
  if (st.status != stOk) return;
  st.Seek(at);
  std::unique_ptr<TStreamable> obj = st.Get();
  if (st.status != stOk) return;
  auto* found = dynamic_cast<THelpIndex*>(obj.get());
  if (!found) {
    st.Error(stReadError);
    return;
  }
  obj.release();
  index.reset(found);
  // Each topic is decoded once and dropped again. This finds what a matching checksum cannot show,
  // such as a position that leads to an object of another type. After a failure the status stays
  // set, and GetTopic then answers with the substitute topic.
  for (const auto& entry : index->entries) {
    st.Seek(entry.second);
    std::unique_ptr<TStreamable> topic = st.Get();
    if (st.status == stOk && !dynamic_cast<THelpTopic*>(topic.get())) st.Error(stReadError);
    if (st.status != stOk) return;
  }
}

std::unique_ptr<THelpTopic> THelpFile::InvalidTopic() {
  auto topic = std::make_unique<THelpTopic>();
  topic->paragraphs.push_back({noHelpText, true});
  return topic;
}

std::unique_ptr<THelpTopic> THelpFile::GetTopic(uint16_t context) {
  const int64_t at = index->Position(context);
  if (at < 0 || !stream || stream->status != stOk) return InvalidTopic();
  stream->Seek(at);
  std::unique_ptr<TStreamable> obj = stream->Get();
  auto* topic = dynamic_cast<THelpTopic*>(obj.get());
  if (stream->status != stOk || !topic) {
    // One damaged topic: the others may still be read.
    stream->Reset();
    return InvalidTopic();
  }
  obj.release();
  return std::unique_ptr<THelpTopic>(topic);
}

// ---- writing

void WriteHelpFile(TStream& s, const std::vector<THelpEntry>& entries) {
  RegisterHelpFile();
  // Made whole in memory first: the checksum in the header covers all that follows.
  TMemoryStream m;
  m.Write(helpSignature, helpSignatureSize);
  m.WriteU32(0);  // the index position, known at the end
  m.WriteU32(0);  // the checksum, likewise
  THelpIndex index;
  for (const THelpEntry& e : entries) {
    // Taken before Put, so it is where the topic's object begins; all contexts of the entry share
    // it.
    const auto at = static_cast<uint32_t>(m.GetPos());
    m.Put(&e.topic);
    for (uint16_t context : e.contexts) index.Add(context, at);
  }
  const auto indexAt = static_cast<uint32_t>(m.GetPos());
  m.Put(&index);
  // Overwrites the first placeholder only; the checksum stays zero until SealHelpFile fills it in.
  m.Seek(helpSignatureSize);
  m.WriteU32(indexAt);
  if (m.status != stOk) {
    s.Error(m.status);
    return;
  }
  std::vector<uint8_t> bytes = m.Bytes();
  SealHelpFile(bytes);
  s.Seek(0);
  s.Write(bytes.data(), bytes.size());
}

uint32_t HelpChecksum(const uint8_t* body, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= body[i];
    // The subtraction gives all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied without a branch. An empty body yields 0.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Must run after the last change to the body. A buffer shorter than the header is left alone, as
// the size subtraction below would wrap to a huge count.
void SealHelpFile(std::vector<uint8_t>& file) {
  if (file.size() < static_cast<size_t>(helpHeaderSize)) return;
  const uint32_t sum = HelpChecksum(file.data() + helpHeaderSize, file.size() - helpHeaderSize);
  // The low byte goes first whatever the machine's byte order: 0xCBF43926 is stored as 26 39 F4
  // CB.
  for (int i = 0; i < 4; ++i)
    file[helpSignatureSize + 4 + i] = static_cast<uint8_t>(sum >> (8 * i));
}
