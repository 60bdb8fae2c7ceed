// The help compiler: how source text becomes paragraphs and cross references, and what it
// refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "help/help_compiler.h"

namespace {

using helpc::CompileHelp;

// A compiled paragraph cut down to what these tests compare: `wrap` true is text that flows to the
// window's width, false is a line kept as written, blanks included.
struct Para {
  std::string text;
  bool wrap;
};

// Keeps the paragraphs' order and drops the topic's cross references, which have their own test.
std::vector<Para> Paragraphs(const THelpTopic& t) {
  std::vector<Para> out;
  for (const THelpParagraph& p : t.paragraphs) out.push_back({p.text, p.wrap});
  return out;
}

// EXPECT_EQ on two vectors of Para finds this by argument-dependent lookup, so it has to stay in
// Para's namespace.
bool operator==(const Para& a, const Para& b) {
  return a.text == b.text && a.wrap == b.wrap;
}

// googletest picks this up by name and signature; without it a failed comparison would print a
// Para as raw bytes.
void PrintTo(const Para& p, std::ostream* os) {
  *os << (p.wrap ? "flow \"" : "verbatim \"") << p.text << "\"";
}

TEST(HelpCompiler, LinesBecomeParagraphs) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<Para> expected;
  };
  // An empty line is expected as an unwrapped paragraph with empty text, so "A\n\nB\n" gives three
  // paragraphs, not two.
  const std::vector<Case> cases = {
      {"lines join into one flowing paragraph",
       "Prvni radek\ndruhy radek\n",
       {{"Prvni radek druhy radek", true}}},
      {"an empty line separates and stays", "A\n\nB\n", {{"A", true}, {"", false}, {"B", true}}},
      {"empty lines at both ends of a topic go", "\n\nA\n\n\n", {{"A", true}}},
      {"a line starting with a blank is kept as written",
       "Priklad:\n 9:59:58    1.0\n 10:00:00    2.0\nkonec\n",
       {{"Priklad:", true},
        {" 9:59:58    1.0", false},
        {" 10:00:00    2.0", false},
        {"konec", true}}},
      {"trailing blanks and CR line ends are dropped", "A  \r\nB\r\n", {{"A B", true}}},
      {"comments are skipped, also inside text", "A\n# poznamka\nB\n", {{"A B", true}}},
      {"doubled braces stand for braces", "{{x}}\n", {{"{x}", true}}},
  };
  for (const Case& c : cases) {
    const auto compiled = CompileHelp(".topic t 0\n" + c.body);
    // The message is evaluated only when the assertion fails, so `problems[0]` is never read from
    // an empty list.
    ASSERT_TRUE(compiled.problems.empty()) << c.what << ": " << compiled.problems[0].message;
    ASSERT_EQ(compiled.entries.size(), 1u) << c.what;
    EXPECT_EQ(Paragraphs(compiled.entries[0].topic), c.expected) << c.what;
  }
}

TEST(HelpCompiler, CrossReferencesPointIntoTheirParagraphAndAtTheirTopic) {
  // The first topic refers to hcPort and to context 3 before either is defined, so targets can be
  // resolved only once the whole source is read. A target may be a name or a context number.
  const auto compiled = CompileHelp(
      ".topic hcOverview 0\n"
      "Nejdriv {port:hcPort}, pak\n"
      "{merici funkci:3}.\n"
      " {Port:hcPort} v tabulce\n"
      ".topic hcPort 1\n"
      "Zpet na {prehled:hcOverview}.\n"
      ".topic hcFrequency 3\n"
      "F2\n");
  ASSERT_TRUE(compiled.problems.empty()) << compiled.problems[0].message;
  ASSERT_EQ(compiled.entries.size(), 3u);
  EXPECT_EQ(compiled.entries[0].contexts, std::vector<uint16_t>{0});
  EXPECT_EQ(compiled.entries[1].contexts, std::vector<uint16_t>{1});
  const THelpTopic& t = compiled.entries[0].topic;
  ASSERT_EQ(t.paragraphs.size(), 2u);
  EXPECT_EQ(t.paragraphs[0].text, "Nejdriv port, pak merici funkci.");
  // Each entry is target context, paragraph, offset, length, counted in the shown text without
  // braces. "Nejdriv " takes 8 characters, so "port" is at 8; "port, pak " takes 10 more, which
  // puts "merici funkci" at 18. In the verbatim line the leading blank counts, hence offset 1.
  const std::vector<TCrossRef> expected = {{1, 0, 8, 4}, {3, 0, 18, 13}, {1, 1, 1, 4}};
  EXPECT_EQ(t.crossRefs, expected);
  for (const TCrossRef& r : t.crossRefs) {
    const std::string& text = t.paragraphs[r.paragraph].text;
    EXPECT_TRUE(text.substr(r.offset, r.length) == "port" ||
                text.substr(r.offset, r.length) == "merici funkci" ||
                text.substr(r.offset, r.length) == "Port");
  }
  // The outer parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(compiled.entries[1].topic.crossRefs, (std::vector<TCrossRef>{{0, 0, 8, 7}}));
}

TEST(HelpCompiler, RefusesFaultySourceNamingTheLine) {
  struct Case {
    std::string source;
    int line;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"Text\n.topic a 0\n", 1, "before the first .topic"},
      {".topic a\nText\n", 1, ".topic wants"},
      {".topic 1a 0\n", 1, ".topic wants"},
      {".topic a 65536\n", 1, ".topic wants"},
      {".topic a 0\nA\n.topic b 0\nB\n", 3, "context 0 has a topic already"},
      {".topic a 0\nA\n.topic a 1\nB\n", 3, "topic name a used twice"},
      {".topic a 0\nviz {b:hcNikde}\n", 2, "no topic"},
      {".topic a 0\nviz {b:7}\n", 2, "no topic"},
      {".topic a 0\nviz {b}\n", 2, "{SHOWN:TARGET}"},
      {".topic a 0\nviz {:a}\n", 2, "{SHOWN:TARGET}"},
      {".topic a 0\nviz { b:a}\n", 2, "no blank at its ends"},
      {".topic a 0\nviz {b :a}\n", 2, "no blank at its ends"},
      {".topic a 0\nviz {b:a\n", 2, "without }"},
      {".topic a 0\nviz b}\n", 2, "without {"},
      {".topic a 0\n\tA\n", 2, "tab"},
      {"# jen komentar\n", 0, "no topic"},
  };
  for (const Case& c : cases) {
    const auto compiled = CompileHelp(c.source);
    // Has to be fatal, since the checks below read `problems[0]`.
    ASSERT_FALSE(compiled.problems.empty()) << c.source;
    EXPECT_EQ(compiled.problems[0].line, c.line) << c.source;
    EXPECT_NE(compiled.problems[0].message.find(c.says), std::string::npos)
        << c.source << " -> " << compiled.problems[0].message;
  }
}

TEST(HelpCompiler, TextOfARefusedTopicLineIsNotReportedAgain) {
  const auto compiled = CompileHelp(".topic zle\nradek\ndalsi\n.topic a 0\nA\n");
  // Exactly one problem: "radek" and "dalsi" follow a refused .topic line and must not be reported
  // as text before the first topic.
  ASSERT_EQ(compiled.problems.size(), 1u);
  EXPECT_EQ(compiled.problems[0].line, 1);
}

}  // namespace
