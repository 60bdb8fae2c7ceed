// What the terminal sends beyond plain keys: letters of other languages, bytes that are no
// UTF-8, a large paste. None of it may act as a command or make the program deaf.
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
