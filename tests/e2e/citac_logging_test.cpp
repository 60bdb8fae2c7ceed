// A logging run in a real terminal against citac-sim: the file chosen, the setup, the monitor,
// then the same file continued by a second run.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "citac_session.h"

namespace {

using e2e::CitacTest;
using e2e::Ms;

using e2e::FileLines;
using e2e::kMonitorTitle;
using e2e::kSetupTitle;
constexpr const char* kFileNotice = "Nastal problem s pristupem";
using e2e::WaitForLines;

using CitacLogging = CitacTest;

TEST_F(CitacLogging, StampedRunIntoANewFileThenTheSameFileContinued) {
  Start();
  ChoosePort();
  const std::string file = S().Dir() + "/run.mer";
  ChooseFile(S().Dir() + "/run");
  // A new file is made at once; the setup is command 130's.
  ASSERT_TRUE(WaitForGone("Vyber souboru")) << S().Describe();
  EXPECT_EQ(access(file.c_str(), F_OK), 0) << "created empty at once";
  ASSERT_TRUE(S().Keys({"M-m"}));
  ASSERT_TRUE(S().WaitForText(kSetupTitle)) << S().Describe();
  // The interval replaces the "1" the line opens with; then the check box, then "Spustit".
  ASSERT_TRUE(S().Text("1"));
  ASSERT_TRUE(S().Keys({"Tab", "Space"}));
  ASSERT_TRUE(S().WaitForText("[X] Pripojit k zaznamu dat zaznam casu")) << S().Describe();
  ASSERT_TRUE(Click("Spustit"));
  ASSERT_TRUE(S().WaitForText(kMonitorTitle)) << S().Describe();
  ASSERT_TRUE(WaitForLines(file, 3, Ms(8000))) << S().Describe();
  EndRun();

  const std::vector<std::string> first = FileLines(file);
  ASSERT_GE(first.size(), 3u);
  for (const std::string& line : first) EXPECT_TRUE(e2e::IsStampedLine(line)) << line;

  ChooseFile(file);
  ASSERT_TRUE(S().WaitForText("Chcete do neho ukladat ?")) << S().Describe();
  ASSERT_TRUE(S().WaitForText("run.mer  jiz existuje !!")) << S().Describe();
  ASSERT_TRUE(Click("Pokracovat v ukladani od aktualni pozice"));
  ASSERT_TRUE(S().WaitForText(kSetupTitle)) << S().Describe();
  ASSERT_TRUE(S().WaitForText("[ ] Pripojit k zaznamu dat zaznam casu")) << S().Describe();
  ASSERT_TRUE(S().Keys({"Enter"}));
  ASSERT_TRUE(S().WaitForText(kMonitorTitle)) << S().Describe();
  ASSERT_TRUE(WaitForLines(file, first.size() + 2, Ms(6000))) << S().Describe();
  EndRun();

  const std::vector<std::string> all = FileLines(file);
  ASSERT_GE(all.size(), first.size() + 2);
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + first.size()), first)
      << "the first run's lines stay as they were";
  for (size_t i = first.size(); i < all.size(); ++i) EXPECT_TRUE(e2e::IsReading(all[i])) << all[i];
}

TEST_F(CitacLogging, EndSignalDuringARunLeavesTheBufferedReadingsInTheFile) {
  Start();
  const std::string file = S().Dir() + "/sig.mer";
  StartRun(file, "3");
  // Two readings asked for, the second answered: a flush is due only after three.
  auto requests = [&] {
    const std::string r = Received();
    return std::count(r.begin(), r.end(), 'M');
  };
  for (int i = 0; i < 1200 && requests() < 2; ++i) usleep(10'000);
  ASSERT_EQ(requests(), 2) << S().Describe();
  usleep(500'000);
  ASSERT_EQ(FileLines(file).size(), 0u);
  const int pid = std::stoi(S().Format("#{pane_pid}"));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  e2e::PaneState state;
  ASSERT_TRUE(S().WaitForExit(state)) << S().Describe();
  EXPECT_EQ(state.status, 128 + SIGTERM);
  EXPECT_EQ(FileLines(file).size(), 2u);
}

// An end signal while the counter is still answering waits for that answer: the reading it
// brings is written with the others.
TEST_F(CitacLogging, EndSignalDuringAnExchangeKeepsItsReading) {
  e2e::SimProcess::Options sim;
  sim.link = link_;
  sim.record = record_;
  sim.extra = {"--latency", "400"};
  ASSERT_TRUE(sim_.Start(sim)) << sim_.Error();
  Launch({"--com1", link_, "--com2", dir_ + "/none"});
  const std::string file = S().Dir() + "/mid.mer";
  StartRun(file, "3");
  // The third request is out and its answer 400 ms away; the signal comes meanwhile (or, on
  // a slow machine, after it, which must keep the reading as well).
  for (int i = 0; i < 2000 && ReceivedCount('M') < 3; ++i) usleep(5'000);
  ASSERT_EQ(ReceivedCount('M'), 3u) << S().Describe();
  const int pid = std::stoi(S().Format("#{pane_pid}"));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  e2e::PaneState state;
  ASSERT_TRUE(S().WaitForExit(state)) << S().Describe();
  EXPECT_EQ(state.status, 128 + SIGTERM);
  const std::vector<std::string> lines = FileLines(file);
  ASSERT_EQ(lines.size(), 3u) << "three readings asked for, three in the file";
  for (const std::string& line : lines) EXPECT_TRUE(e2e::IsReading(line)) << line;
}

// The notice names no file; the end of the program says on standard error which one failed
// and why.
TEST_F(CitacLogging, AFileFailureIsToldWithItsReasonAtTheEnd) {
  // A measurement file must be a regular file, so the full disk is a file-size limit that the
  // existing file already passes: every append fails (EFBIG), as on a full disk.
  const std::string full = dir_ + "/full.mer", dangling = dir_ + "/dangling.mer";
  {
    std::ofstream out(full, std::ios::binary);
    out << std::string(2048, 'x');
  }
  ASSERT_EQ(symlink((dir_ + "/gone/x.mer").c_str(), dangling.c_str()), 0);
  StartSim();
  session_ = std::make_unique<e2e::TmuxSession>(
      std::vector<std::string>{"sh", "-c", "trap '' XFSZ; ulimit -f 1; \"$0\" \"$@\"; exit $?",
                               CITAC_BIN, "--com1", link_, "--com2", dir_ + "/none"});
  ASSERT_TRUE(session_->Ok()) << session_->Error();
  ASSERT_TRUE(session_->WaitForText("Alt+X Exit")) << session_->Describe();
  ChoosePort();
  // A link to nothing is not followed: the notice at once.
  ChooseFile(dangling);
  ASSERT_TRUE(S().WaitForText(kFileNotice)) << S().Describe();
  ASSERT_TRUE(S().Keys({"Escape"}));
  ASSERT_TRUE(WaitForGone(kFileNotice)) << S().Describe();
  // A full disk: the first flush fails.
  ChooseFile(full);
  ASSERT_TRUE(S().WaitForText("Chcete do neho ukladat ?")) << S().Describe();
  ASSERT_TRUE(Click("Pokracovat v ukladani od aktualni pozice"));
  ASSERT_TRUE(S().WaitForText(kSetupTitle)) << S().Describe();
  ASSERT_TRUE(S().Keys({"Enter"}));
  // The monitor's button tries the readings once more.
  for (int notice = 0; notice < 2; ++notice) {
    ASSERT_TRUE(S().WaitForText(kFileNotice)) << S().Describe();
    ASSERT_TRUE(S().Keys({"Escape"}));
    ASSERT_TRUE(WaitForGone(kFileNotice)) << S().Describe();
    if (notice == 0) {
      ASSERT_TRUE(Click(e2e::kEndButton));
    }
  }
  ASSERT_TRUE(WaitForGone(kMonitorTitle)) << S().Describe();
  ExpectCleanExit();
  const std::string shown = S().History();
  EXPECT_NE(shown.find("citac: " + dangling + ": symbolic link to missing " + dir_ + "/gone/x.mer"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("citac: " + full + ": File too large"), std::string::npos) << shown;
  std::remove(full.c_str());
  std::remove(dangling.c_str());
}

}  // namespace
