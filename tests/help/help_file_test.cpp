// Help files written from compiled source and read back, damaged files, and the program's own
// help text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "help/help_compiler.h"
#include "temp_dir.h"
#include "ui/help_file.h"

namespace {

const char* kSource =
    ".topic hcOverview 0\n"
    "PREHLED\n"
    "\n"
    "Zvolte {port:hcPort} a pak {frekvenci:hcFrequency}.\n"
    " F2  {Frekvence:hcFrequency}\n"
    ".topic hcPort 1\n"
    "Port citace. Zpet na {prehled:hcOverview}.\n"
    ".topic hcFrequency 3\n"
    "Frekvence (F2).\n";

std::vector<uint8_t> Bytes(const std::vector<THelpEntry>& entries) {
  TMemoryStream s;
  WriteHelpFile(s, entries);
  EXPECT_EQ(s.status, stOk);
  return s.Bytes();
}

std::unique_ptr<THelpFile> Load(std::vector<uint8_t> bytes) {
  RegisterHelpFile();
  return std::make_unique<THelpFile>(std::make_unique<TMemoryStream>(std::move(bytes)));
}

class HelpFileTest : public ::testing::Test {
 protected:
  HelpFileTest() {
    const auto compiled = helpc::CompileHelp(kSource);
    EXPECT_TRUE(compiled.problems.empty());
    entries_ = compiled.entries;
    RegisterHelpFile();
  }
  std::string Path() const { return dir_ + "/helpcit.hlp"; }
  void WriteFile(const std::vector<uint8_t>& bytes) {
    std::ofstream out(Path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  std::unique_ptr<THelpFile> Open() {
    return std::make_unique<THelpFile>(std::make_unique<TDosStream>(Path(), stOpenRead));
  }

  TempDir scratch_{"citac-help"};
  const std::string dir_ = scratch_.path();
  std::vector<THelpEntry> entries_;
};

bool NoHelp(const THelpTopic& t) {
  return t.paragraphs.size() == 1 && t.paragraphs[0].text == noHelpText && t.crossRefs.empty();
}

TEST_F(HelpFileTest, CompiledTopicsComeBackFromTheFileWithTheirCrossReferences) {
  {
    TDosStream out(Path(), stCreate);
    WriteHelpFile(out, entries_);
    ASSERT_EQ(out.status, stOk);
  }
  auto file = Open();
  ASSERT_EQ(file->stream->status, stOk);
  for (const THelpEntry& e : entries_) {
    auto topic = file->GetTopic(e.contexts[0]);
    ASSERT_EQ(topic->paragraphs.size(), e.topic.paragraphs.size()) << e.contexts[0];
    for (size_t i = 0; i < e.topic.paragraphs.size(); ++i) {
      EXPECT_EQ(topic->paragraphs[i].text, e.topic.paragraphs[i].text);
      EXPECT_EQ(topic->paragraphs[i].wrap, e.topic.paragraphs[i].wrap);
    }
    EXPECT_EQ(topic->crossRefs, e.topic.crossRefs) << e.contexts[0];
  }
  // Topics are read on request, in any order and again.
  EXPECT_EQ(file->GetTopic(3)->paragraphs[0].text, "Frekvence (F2).");
  EXPECT_EQ(file->GetTopic(0)->paragraphs[0].text, "PREHLED");
  for (uint16_t none : {2, 4, 16, 65535}) EXPECT_TRUE(NoHelp(*file->GetTopic(none))) << none;
  EXPECT_EQ(file->stream->status, stOk);
}

TEST_F(HelpFileTest, MissingFileOrDirectoryFailsTheStream) {
  auto file = Open();
  EXPECT_EQ(file->stream->status, stInitError);
  EXPECT_TRUE(NoHelp(*file->GetTopic(0)));
  auto dir = std::make_unique<THelpFile>(std::make_unique<TDosStream>(dir_, stOpenRead));
  EXPECT_EQ(dir->stream->status, stInitError);
}

TEST_F(HelpFileTest, EveryTruncationFailsTheStream) {
  const std::vector<uint8_t> whole = Bytes(entries_);
  for (size_t n = 0; n < whole.size(); ++n) {
    WriteFile(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(n)));
    auto file = Open();
    EXPECT_NE(file->stream->status, stOk) << n;
    EXPECT_TRUE(NoHelp(*file->GetTopic(0))) << n;
  }
}

// Whatever is not a whole help file fails the stream, so that the operator hears that the help
// file is at fault; a whole file that lacks a context still says there is no help for it.
TEST_F(HelpFileTest, AnyFileThatIsNotAWholeHelpFileFailsTheStream) {
  const std::vector<uint8_t> good = Bytes(entries_);
  std::mt19937 rng(7);
  std::vector<uint8_t> noise(good.size());
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  struct Case {
    std::string what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"random bytes", noise},
      {"text", {'h', 'e', 'l', 'p', '\r', '\n'}},
  };
  // One bit flipped anywhere: in the signature, the header, a topic's text or the index.
  for (size_t i = 0; i < good.size(); ++i) {
    std::vector<uint8_t> flipped = good;
    flipped[i] ^= static_cast<uint8_t>(1u << (i % 8));
    cases.push_back({"bit flipped at " + std::to_string(i), flipped});
  }
  for (const Case& c : cases) {
    WriteFile(c.bytes);
    auto file = Open();
    EXPECT_NE(file->stream->status, stOk) << c.what;
    for (uint16_t ctx : {0, 1, 3}) EXPECT_TRUE(NoHelp(*file->GetTopic(ctx))) << c.what;
  }
  WriteFile(good);
  auto file = Open();
  ASSERT_EQ(file->stream->status, stOk);
  EXPECT_TRUE(NoHelp(*file->GetTopic(2)));
  EXPECT_EQ(file->stream->status, stOk);
}

// Damage under a checksum made anew, as a faulty writer would leave it: the structure is checked
// as well.
TEST_F(HelpFileTest, DamagedIndexOrTopicsAreReadErrorsNotCrashes) {
  const std::vector<uint8_t> good = Bytes(entries_);
  const uint32_t indexAt = good[8] | good[9] << 8 | good[10] << 16 | good[11] << 24;
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool loads;
  };
  const std::vector<Case> cases = {
      {"index position past the end", [](auto& b) { b[11] = 0x7F; }, false},
      {"index position inside the header", [](auto& b) { b[8] = 2, b[9] = b[10] = b[11] = 0; },
       false},
      {"index of an unknown type", [&](auto& b) { b[indexAt] = 0x99; }, false},
      {"a topic where the index should be",
       [&](auto& b) { b[8] = static_cast<uint8_t>(helpHeaderSize), b[9] = b[10] = b[11] = 0; },
       false},
      {"index count larger than the file", [&](auto& b) { b[indexAt + 3] = 0xFF; }, false},
      {"topic positions past the end",
       [&](auto& b) {
         for (size_t i = indexAt + 4; i + 6 <= b.size(); i += 6) b[i + 5] = 0x40;
       },
       false},
      {"a topic's paragraph count beyond its bytes", [&](auto& b) { b[helpHeaderSize + 3] = 0x7F; },
       false},
      {"nothing damaged", [](auto&) {}, true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    SealHelpFile(bytes);
    auto file = Load(bytes);
    EXPECT_EQ(file->stream->status == stOk, c.loads) << c.what;
    EXPECT_EQ(NoHelp(*file->GetTopic(1)), !c.loads) << c.what;
  }
}

TEST_F(HelpFileTest, ACrossReferenceOutsideItsParagraphSpoilsTheFile) {
  std::vector<THelpEntry> entries = entries_;
  entries[1].topic.crossRefs[0].offset = 200;  // topic of context 1
  auto file = Load(Bytes(entries));
  EXPECT_NE(file->stream->status, stOk);
  EXPECT_TRUE(NoHelp(*file->GetTopic(3)));
}

TEST(HelpStream, AnUnregisteredTypeIsAGetError) {
  TMemoryStream s(std::vector<uint8_t>{0x21, 0x43, 1, 2, 3});
  EXPECT_EQ(s.Get(), nullptr);
  EXPECT_EQ(s.status, stGetError);
  EXPECT_EQ(s.errorInfo, 0x4321);
  // The first error stays; reads after it give zeros.
  EXPECT_EQ(s.ReadU8(), 0);
  EXPECT_EQ(s.status, stGetError);
}

TEST_F(HelpFileTest, RandomBytesAndRandomDamageNeverCrashTheLoader) {
  // Noise, and good files with a few bytes changed, so the index and topic readers see both.
  const std::vector<uint8_t> good = Bytes(entries_);
  std::mt19937 rng(12345);
  int topicsRead = 0;
  for (int round = 0; round < 4000; ++round) {
    std::vector<uint8_t> bytes;
    if (round % 2) {
      // Sealed again, so that the damage reaches the index and topic readers.
      bytes = good;
      for (unsigned n = 1 + rng() % 4; n > 0; --n) bytes[rng() % bytes.size()] = uint8_t(rng());
      SealHelpFile(bytes);
    } else {
      bytes.resize(rng() % 300);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
      if (bytes.size() >= helpHeaderSize && round % 4 == 0)
        std::copy(helpSignature, helpSignature + helpSignatureSize, bytes.begin());
    }
    auto file = Load(bytes);
    for (const auto& [context, at] : file->index->entries) {
      auto topic = file->GetTopic(context);
      topicsRead += !NoHelp(*topic);
      for (int width : {1, 10, 46}) {
        THelpLayout layout(*topic, width);
        for (int y = 0; y < layout.NumLines(); ++y) {
          EXPECT_LE(static_cast<int>(layout.Text(y).size()), std::max(width, layout.MaxLength()));
          for (int x = 0; x < 50; ++x) layout.RefAt(x, y);
        }
        for (int r = 0; r < static_cast<int>(topic->crossRefs.size()); ++r) {
          const TPoint at = layout.RefStart(r);
          EXPECT_TRUE(at.y == 0 || at.y < layout.NumLines());
        }
      }
    }
  }
  EXPECT_GT(topicsRead, 0) << "no damaged file reached the topic reader";
}

// The program's help text: every context of the menus has its topic, the overview leads to all
// of them, and the text fits the help window.
TEST(ProgramHelpText, CoversEveryContextOfTheProgram) {
  std::ifstream in(std::string(CITAC_SOURCE_DIR) + "/help/helpcit.txt", std::ios::binary);
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  for (unsigned char c : source) EXPECT_TRUE(c == '\n' || (c >= ' ' && c < 0x7F)) << int(c);
  const auto compiled = helpc::CompileHelp(source);
  ASSERT_TRUE(compiled.problems.empty())
      << compiled.problems[0].line << ": " << compiled.problems[0].message;

  // The menus' contexts, and 20: the sigma-tau plot (F7 in a data window).
  const std::set<uint16_t> wanted = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20};
  std::set<uint16_t> have, fromOverview;
  for (const THelpEntry& e : compiled.entries) {
    have.insert(e.contexts.begin(), e.contexts.end());
    for (const THelpParagraph& p : e.topic.paragraphs)
      if (!p.wrap) {
        EXPECT_LE(p.text.size(), 46u) << p.text;
      }
    if (e.contexts[0] == 0) {
      for (const TCrossRef& r : e.topic.crossRefs) fromOverview.insert(r.ref);
    } else {
      EXPECT_FALSE(e.topic.crossRefs.empty()) << "topic " << e.contexts[0] << " leads nowhere";
    }
  }
  EXPECT_EQ(have, wanted);
  std::set<uint16_t> others = wanted;
  others.erase(0);
  EXPECT_EQ(fromOverview, others);

  // The file the build made is this text.
  RegisterHelpFile();
  auto file = std::make_unique<THelpFile>(
      std::make_unique<TDosStream>(std::string(CITAC_BUILD_DIR) + "/helpcit.hlp", stOpenRead));
  ASSERT_EQ(file->stream->status, stOk);
  for (const THelpEntry& e : compiled.entries)
    EXPECT_EQ(file->GetTopic(e.contexts[0])->crossRefs, e.topic.crossRefs);
}

// What some topics say of the program, where the text once said otherwise: a run's readings
// that are not yet written are written when it ends, the port choice sets the line, and
// following a file shows its last line at once.
TEST(ProgramHelpText, SaysWhatTheProgramDoes) {
  std::ifstream in(std::string(CITAC_SOURCE_DIR) + "/help/helpcit.txt", std::ios::binary);
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  const auto compiled = helpc::CompileHelp(text.str());
  auto topic = [&](uint16_t context) {
    std::string all;
    for (const THelpEntry& e : compiled.entries)
      if (e.contexts[0] == context)
        for (const THelpParagraph& p : e.topic.paragraphs) all += p.text + "\n";
    return all;
  };
  struct Claim {
    uint16_t context;
    const char* says;
    const char* never;
  };
  const Claim claims[] = {
      {1, "Volba portu nastavi seriovou linku na 1200 Bd", "nastavi na 1200"},
      {14, "se pritom zapisi do souboru", "zahodi"},
      {14, "nejvyse po 301", nullptr},
      {14, "uz nactene hodnoty se zapisi", nullptr},
      {15, "ukladani pokracuje do dosavadniho souboru", nullptr},
      {15, "jeho obsah se ulozi vedle nej pod jmenem s pridanym .bak (z run.mer je run.mer.bak)",
       nullptr},
      {15, "Symbolicky odkaz na soubor, ktery neexistuje, program odmitne", nullptr},
      {16, "Ctrl+F hned ukaze posledni radek", "Okno, ktere ukazuje konec souboru, na konci"},
      {16, "Ctrl+PgUp ukaze prvni radek a Ctrl+PgDn posledni radek", nullptr},
      {16, "Home a End posunou text do strany", nullptr},
      {16, "Kdyz pri sledovani posunete text nahoru, okno zustane", "podle casu zaznamu; nema-li"},
  };
  for (const Claim& c : claims) {
    const std::string t = topic(c.context);
    EXPECT_NE(t.find(c.says), std::string::npos) << "topic " << c.context << ": " << c.says;
    if (c.never) {
      EXPECT_EQ(t.find(c.never), std::string::npos) << "topic " << c.context;
    }
  }
}

}  // namespace
