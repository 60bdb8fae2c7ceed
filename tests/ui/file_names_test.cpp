// Masks, paths and names as the file and directory dialogs take them.
#include "ui/file_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs tables of masks, paths and names through the string functions the dialogs depend on, and
// compares each result with the expected one. Everything is worked out on text alone, so the paths
// need not exist. Names are UTF-8 going in; only the screen form is in code page bytes. A failing
// row prints its input or expected text.
TEST(FileNames, MasksMatchWithoutRegardToCaseAndOneCharacterAQuestionMark) {
  struct Case {
    const char* mask;
    std::string name;
    bool match;
  };
  const std::vector<Case> cases = {
      {"*.mer", "TEST.MER", true},
      {"*.mer", "test.mer", true},
      {"*.mer", "a.mer.txt", false},
      {"*.mer", "a.merx", false},
      {"*.mer", ".mer", true},
      {"*.MER", "x.Mer", true},
      {"t?st.*", "TEST.mer", true},
      {"t?st.*", "tst.mer", false},
      {"*a*b*c", "xaxbxbxc", true},
      {"*a*b*c", "xaxbxbx", false},
      {"**", "", true},
      {"*", "anything at all", true},
      {"*.*", "README", true},
      {"*.*", "a.b", true},
      {"data", "DATA", true},
      {"data", "data1", false},
      {"?.mer", "\xC4\x8D.mer", true},  // one UTF-8 character, two bytes
      {"??.mer", "\xC4\x8D.mer", false},
      {"*\xC4\x8D*", "x\xC4\x8Dy", true},  // bytes beyond ASCII match only themselves
      {"*\xC4\x8C*", "x\xC4\x8Dy", false},
      {"?", "\xFF", true},  // a byte that is no UTF-8 is one character
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchWildcard(c.mask, c.name), c.match) << c.mask << " " << c.name;
}

// A relative path is joined to the base, then "." and ".." are resolved: "../x" on "/a/b" gives
// "/a/x". At the root ".." stays there, and an absolute path ignores the base.
TEST(FileNames, PathsAreMadeAbsoluteAndNormalWithoutTheDisk) {
  struct Case {
    const char* path;
    const char* base;
    const char* result;
  };
  const std::vector<Case> cases = {
      {"TEST.mer", "/data", "/data/TEST.mer"},
      {"", "/data", "/data"},
      {".", "/", "/"},
      {"..", "/", "/"},
      {"../x", "/a/b", "/a/x"},
      {"./sub//file", "/a", "/a/sub/file"},
      {"sub/", "/a", "/a/sub"},
      {"/abs/./p/../q", "/ignored", "/abs/q"},
      {"a b/c d", "/m n", "/m n/a b/c d"},
  };
  for (const Case& c : cases) EXPECT_EQ(AbsolutePath(c.path, c.base), c.result) << c.path;
  EXPECT_EQ(DirPart("/a/b"), "/a");
  EXPECT_EQ(DirPart("/a"), "/");
  EXPECT_EQ(NamePart("/a/b.mer"), "b.mer");
  EXPECT_EQ(NamePart("/"), "");
  EXPECT_EQ(JoinPath("/", "x"), "/x");
  EXPECT_EQ(JoinPath("/a", "x"), "/a/x");
  // 5302 characters in all, so a fixed path buffer of 4096 would show up here.
  const std::string longPath = "/" + std::string(300, 'd') + "/" + std::string(5000, 'e');
  EXPECT_EQ(AbsolutePath(longPath, "/"), longPath) << "no length cut";
}

// Only a literal extension counts. A wildcard in it gives an empty string, and the dot in the
// directory "/d.x" is not taken for one.
TEST(FileNames, MaskExtensionsAndNamesWithout) {
  EXPECT_EQ(MaskExtension("*.mer"), ".mer");
  EXPECT_EQ(MaskExtension("/d.x/*.txt"), ".txt");
  EXPECT_EQ(MaskExtension("*.*"), "");
  EXPECT_EQ(MaskExtension("*"), "");
  EXPECT_EQ(MaskExtension("*.m?r"), "");
  EXPECT_EQ(MaskExtension(".*"), "");
  EXPECT_TRUE(HasExtension("a.mer"));
  EXPECT_TRUE(HasExtension("a."));
  EXPECT_FALSE(HasExtension("TEST"));
  EXPECT_FALSE(HasExtension(".profile"));
}

TEST(FileNames, NamesShowOneCellACharacter) {
  struct Case {
    std::string name, shown;
  };
  // The e after \x99 is written \x65 because a plain e would be read as one more hex digit of that
  // escape.
  const std::vector<Case> cases = {
      {"TEST.MER", "TEST.MER"},
      {"M\xC4\x9B\xC5\x99\x65n\xC3\xAD", "M??en\xA1"},  // ě and ř have no glyph, í has
      {"\xC3\xA9t\xC3\xA9", "\x82t\x82"},               // été
      {"a\tb\x7F", "a?b?"},
      {"\xFF\xC3", "??"},        // not UTF-8; a sequence cut short
      {"\xE2\x98\xBA", "\x01"},  // ☺ is a glyph of the code page too
      {"\xC0\xAF", "??"},        // an overlong form
  };
  for (const Case& c : cases) EXPECT_EQ(NameForScreen(c.name), c.shown) << c.shown;
}

}  // namespace
