// What the terminal sends beyond plain keys: letters of other languages, bytes that are no
// UTF-8, a large paste. None of it may act as a command or make the program deaf.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "citac_session.h"

namespace {

using e2e::CitacTest;
using e2e::Screen;

bool SameScreen(const Screen& a, const Screen& b) {
  return a.rows == b.rows && a.styles == b.styles;
}

TEST_F(CitacTest, LettersWithAccentsAtTheFirstScreenChangeNothing) {
  Start();
  ASSERT_TRUE(
      S().WaitFor([](const Screen& s) { return s.Has("Alt+X Exit"); }, e2e::kDefaultWait, true));
  const Screen first = S().Last();
  // o-stroke, i-acute, a-acute, o-acute, e-acute: once taken for Alt+X, M, A, S and I.
  for (const char* letter : {"\u00F8", "\u00ED", "\u00E1", "\u00F3", "\u00E9"})
    ASSERT_TRUE(S().Text(letter)) << letter;
  // F10 after them shows they were all taken; Esc then gives the first screen back unchanged.
  ASSERT_TRUE(S().Keys({"F10"}));
  ASSERT_TRUE(
      S().WaitFor([&](const Screen& s) { return !SameScreen(s, first); }, e2e::kDefaultWait, true))
      << S().Describe();
  ASSERT_TRUE(S().Keys({"Escape"}));
  EXPECT_TRUE(
      S().WaitFor([&](const Screen& s) { return SameScreen(s, first); }, e2e::kDefaultWait, true))
      << S().Describe() << "\nfirst:\n"
      << first.Dump();
  EXPECT_FALSE(S().State().dead);
}

TEST_F(CitacTest, AltXAfterAPastedLatin1LetterEndsTheProgram) {
  Start();
  // A Latin-1 e-acute is no UTF-8; the Esc x after it is still Alt+X.
  ASSERT_TRUE(S().Paste("\351\033x"));
  e2e::PaneState state;
  ASSERT_TRUE(S().WaitForExit(state)) << S().Describe();
  EXPECT_EQ(state.status, 0);
}

TEST_F(CitacTest, AfterALargePasteOfRandomBytesF10OpensTheMenuWithinASecond) {
  Start();
  // Bytes with the top bit set, in a UTF-8 locale mostly broken sequences, with a few
  // characters among them. (Printable ASCII would be tens of thousands of keys for the program
  // to handle, which input_bench measures; control bytes are keys too: Esc x would end it.)
  std::mt19937 random(8);
  std::uniform_int_distribution<int> pick(0x80, 0xFF);
  std::string paste(100 * 1024, '\0');
  for (char& b : paste) b = static_cast<char>(pick(random));
  ASSERT_TRUE(S().Paste(paste));
  ASSERT_TRUE(S().Keys({"F10", "Down"}));
  EXPECT_TRUE(S().WaitFor([](const Screen& s) { return s.Has("Info") && s.Has("Exit"); },
                          std::chrono::milliseconds(1000)))
      << S().Describe();
}

}  // namespace

namespace {

// A help file of random bytes, which has no help file's signature.
void WriteRandomHelpFile(const std::string& dir, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(4096, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  bytes[0] = 'x';
  std::ofstream(dir + "/helpcit.hlp", std::ios::binary) << bytes;
}

// Directory names typed into the change-directory dialog: each is changed into, which F1 shows,
// as it finds the random help file there and says that it is no help file.
TEST_F(CitacTest, DirectoryNamesOfEveryKindAreTypedIntoTheChangeDirectoryDialog) {
  Launch({"--com1", dir_ + "/none"});
  const std::string cwd = S().Dir();
  std::string deep;
  for (char c : std::string("abcde")) deep += (deep.empty() ? "" : "/") + std::string(60, c);
  struct Case {
    const char* what;
    std::string name;   // on disk, under the session's directory
    std::string typed;  // what the operator types for it, relative to that directory
  };
  const std::vector<Case> cases = {
      {"blanks", "dva  slova a mezera", "dva  slova a mezera"},
      {"wildcards", "hvezd*a?[x]", "hvezd*a?[x]"},
      {"letters with accents", "\u00E9t\u00E9 \u00C5", "\u00E9t\u00E9 \u00C5"},
      {"a 300-character path", deep, deep},
  };
  // A name that is no UTF-8 cannot be typed; the tree lists it, last, a '?' for each byte.
  ASSERT_EQ(mkdir((cwd + "/\xFF\xFE").c_str(), 0755), 0);
  ASSERT_TRUE(S().Keys({"M-a"}));
  ASSERT_TRUE(S().WaitForText("\u2514\u2500??")) << S().Describe();
  ASSERT_TRUE(S().Keys({"Escape"}));
  ASSERT_TRUE(WaitForGone("Change Directory")) << S().Describe();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::create_directories(cwd + "/" + c.name);
    WriteRandomHelpFile(cwd + "/" + c.name, 3);
    ASSERT_TRUE(S().Keys({"M-a"}));
    ASSERT_TRUE(S().WaitForText("Change Directory")) << S().Describe();
    // The input holds the current directory, selected: typing replaces it.
    ASSERT_TRUE(S().Text(cwd + "/" + c.typed));
    ASSERT_TRUE(S().Keys({"Enter"}));
    ASSERT_TRUE(WaitForGone("Change Directory")) << S().Describe();
    ASSERT_TRUE(S().Keys({"F1"}));
    ASSERT_TRUE(S().WaitForText("   k souboru s napovedou !")) << S().Describe();
    ASSERT_TRUE(S().Keys({"Escape"}));
    ASSERT_TRUE(WaitForGone("   k souboru s napovedou !")) << S().Describe();
  }
  ExpectCleanExit();
}

// The same kinds of names typed into the file dialog of Alt+O: each file opens in a data window.
TEST_F(CitacTest, FileNamesOfEveryKindAreTypedIntoTheFileDialog) {
  Launch({"--com1", dir_ + "/none"});
  const std::string cwd = S().Dir();
  std::string deep;
  for (char c : std::string("abcde")) deep += std::string(60, c) + "/";
  struct Case {
    const char* what;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"blanks", "dva  slova a mezera.mer"},
      {"letters with accents", "\u00E9t\u00E9 \u00C5.mer"},
      {"a 300-character path", deep + "zaznam.mer"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = cwd + "/" + c.name, line = "obsah " + std::to_string(++n);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << line << "\r\n";
    ASSERT_TRUE(S().Keys({"M-o"}));
    ASSERT_TRUE(S().WaitForText("Vyber souboru")) << S().Describe();
    ASSERT_TRUE(S().Text(path));
    ASSERT_TRUE(S().Keys({"Enter"}));
    ASSERT_TRUE(S().WaitFor([&](const Screen& s) { return !s.Has("Vyber") && s.Has(line); }))
        << S().Describe();
    EXPECT_FALSE(S().Last().Has("k souboru !")) << S().Describe();
  }
  ExpectCleanExit();
}

}  // namespace
