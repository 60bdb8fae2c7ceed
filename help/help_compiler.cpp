#include "help/help_compiler.h"

#include <cctype>
#include <charconv>
#include <map>
#include <optional>

namespace helpc {

namespace {

constexpr std::string_view kTopic = ".topic";

struct PendingRef {
  size_t entry, index;  // the topic and the place among its cross references
  std::string target;
  int line;
};

bool IsName(std::string_view s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

std::optional<uint16_t> Number(std::string_view s) {
  unsigned v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v > UINT16_MAX)
    return std::nullopt;
  return static_cast<uint16_t>(v);
}

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    if (j > i) words.push_back(s.substr(i, j - i));
    i = j;
  }
  return words;
}

class Compiler {
 public:
  Compiled Run(std::string_view source) {
    int lineNo = 0;
    size_t at = 0;
    while (at <= source.size()) {
      size_t end = source.find('\n', at);
      const bool last = end == std::string_view::npos;
      if (last) end = source.size();
      std::string_view line = source.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      ++lineNo;
      if (!(last && line.empty())) Line(line, lineNo);
      if (last) break;
      at = end + 1;
    }
    EndTopic();
    Resolve();
    if (out_.entries.empty() && out_.problems.empty()) Problem(0, "no topic in the text");
    return std::move(out_);
  }

 private:
  void Problem(int line, std::string message) {
    out_.problems.push_back({line, std::move(message)});
  }

  void Line(std::string_view line, int lineNo) {
    if (!line.empty() && line[0] == '#') return;
    if (line.find('\t') != std::string_view::npos) {
      Problem(lineNo, "tab character: use blanks");
      return;
    }
    if (line.substr(0, kTopic.size()) == kTopic &&
        (line.size() == kTopic.size() || line[kTopic.size()] == ' ')) {
      StartTopic(line.substr(kTopic.size()), lineNo);
      return;
    }
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    if (!inTopic_) {
      // The text of a topic whose line was refused has had its problem reported.
      if (!line.empty() && !refused_) Problem(lineNo, "text before the first .topic");
      return;
    }
    std::vector<THelpParagraph>& paragraphs = Topic().paragraphs;
    if (line.empty()) {
      flowing_ = false;
      if (!paragraphs.empty()) paragraphs.push_back({"", false});
      return;
    }
    if (line[0] == ' ') {
      flowing_ = false;
      paragraphs.push_back({"", false});
    } else if (!flowing_) {
      flowing_ = true;
      paragraphs.push_back({"", true});
    } else {
      paragraphs.back().text += ' ';
    }
    Inline(line, lineNo);
  }

  void StartTopic(std::string_view rest, int lineNo) {
    EndTopic();
    const std::vector<std::string_view> words = Words(rest);
    std::optional<uint16_t> context;
    if (words.size() == 2) context = Number(words[1]);
    if (words.size() != 2 || !IsName(words[0]) || !context) {
      Problem(lineNo, ".topic wants a name and a context number from 0 to 65535");
      inTopic_ = false;
      refused_ = true;
      return;
    }
    const std::string name(words[0]);
    if (names_.count(name)) Problem(lineNo, "topic name " + name + " used twice");
    if (contexts_.count(*context))
      Problem(lineNo, "context " + std::to_string(*context) + " has a topic already");
    names_[name] = *context;
    contexts_[*context] = lineNo;
    out_.entries.push_back({{*context}, THelpTopic()});
    inTopic_ = true;
    refused_ = false;
    flowing_ = false;
  }

  void EndTopic() {
    if (!inTopic_) return;
    std::vector<THelpParagraph>& paragraphs = Topic().paragraphs;
    while (!paragraphs.empty() && paragraphs.back().text.empty()) paragraphs.pop_back();
  }

  THelpTopic& Topic() { return out_.entries.back().topic; }

  // Appends a line's text, with its cross references, to the last paragraph.
  void Inline(std::string_view line, int lineNo) {
    std::string& text = Topic().paragraphs.back().text;
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if ((c == '{' || c == '}') && i + 1 < line.size() && line[i + 1] == c) {
        text += c;
        ++i;
        continue;
      }
      if (c == '}') {
        Problem(lineNo, "} without {: write }} for the brace itself");
        continue;
      }
      if (c != '{') {
        text += c;
        continue;
      }
      const size_t close = line.find('}', i);
      if (close == std::string_view::npos) {
        Problem(lineNo, "{ without }: a cross reference ends on its line");
        return;
      }
      const std::string_view inside = line.substr(i + 1, close - i - 1);
      const size_t colon = inside.rfind(':');
      if (colon == std::string_view::npos || colon == 0 || colon + 1 == inside.size()) {
        Problem(lineNo, "a cross reference is {SHOWN:TARGET}");
      } else if (inside.front() == ' ' || inside[colon - 1] == ' ') {
        // A wrapped line drops the blanks it breaks at: the reference would lose its start.
        Problem(lineNo, "a cross reference shows no blank at its ends");
      } else {
        AddRef(inside.substr(0, colon), inside.substr(colon + 1), lineNo);
      }
      i = close;
    }
    if (text.size() > UINT16_MAX) Problem(lineNo, "paragraph longer than 65535 characters");
  }

  void AddRef(std::string_view shown, std::string_view target, int lineNo) {
    THelpTopic& topic = Topic();
    std::string& text = topic.paragraphs.back().text;
    TCrossRef r;
    r.paragraph = static_cast<uint16_t>(topic.paragraphs.size() - 1);
    r.offset = static_cast<uint16_t>(text.size());
    r.length = static_cast<uint16_t>(shown.size());
    if (topic.paragraphs.size() > UINT16_MAX || text.size() + shown.size() > UINT16_MAX) {
      Problem(lineNo, "cross reference beyond what a topic holds");
      return;
    }
    text += shown;
    pending_.push_back(
        {out_.entries.size() - 1, topic.crossRefs.size(), std::string(target), lineNo});
    topic.crossRefs.push_back(r);
  }

  // Every cross reference leads to a topic of this text.
  void Resolve() {
    for (const PendingRef& p : pending_) {
      std::optional<uint16_t> context;
      if (auto it = names_.find(p.target); it != names_.end())
        context = it->second;
      else if (auto n = Number(p.target); n && contexts_.count(*n))
        context = n;
      if (!context) {
        Problem(p.line, "cross reference to " + p.target + ", which is no topic");
        continue;
      }
      out_.entries[p.entry].topic.crossRefs[p.index].ref = *context;
    }
  }

  Compiled out_;
  std::map<std::string, uint16_t> names_;
  std::map<uint16_t, int> contexts_;
  std::vector<PendingRef> pending_;
  bool inTopic_ = false;
  bool refused_ = false;
  bool flowing_ = false;
};

}  // namespace

Compiled CompileHelp(std::string_view source) {
  return Compiler().Run(source);
}

}  // namespace helpc
