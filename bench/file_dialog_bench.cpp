// The file dialog on a directory of 10,000 files: how long reading and sorting the list takes,
// how long the dialog takes from construction to its first screen, and how long the End key
// (jump to the last file and redraw) takes; medians of several runs, on the memory screen.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench/bench_util.h"
#include "platform/memory_screen.h"
#include "ui/file_dialog.h"
#include "ui/program.h"

namespace {

constexpr int kFiles = 10000;
constexpr int kRuns = 15;

}  // namespace

int main() {
  char pattern[] = "/tmp/citac-bench-dir-XXXXXX";
  if (!mkdtemp(pattern)) return std::perror("mkdtemp"), 1;
  const std::string dir = pattern;
  // Names in no particular order, a tenth of them not matching the mask, some directories.
  for (int i = 0; i < kFiles; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/z%05d_%s.%s", (i * 7919) % kFiles, i % 3 ? "mereni" : "DATA",
                  i % 10 ? "mer" : "txt");
    std::ofstream(dir + name).put('1');
  }
  for (int i = 0; i < 50; ++i) std::filesystem::create_directory(dir + "/d" + std::to_string(i));
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(dir);

  platform::MemoryScreen screen(80, 25);
  TApplication app(screen);
  app.InitScreen();

  std::vector<double> read, open, end;
  for (int run = 0; run < kRuns; ++run) {
    double t0 = bench::NowMs();
    auto* d = new TFileDialog("*.mer", "Vyber souboru", "Soubor", fdOkButton, 1);
    DeskTop->Insert(d);
    app.Flush();
    open.push_back(bench::NowMs() - t0);

    t0 = bench::NowMs();
    d->fileList->ReadDirectory(dir, "*.MER");
    read.push_back(bench::NowMs() - t0);

    t0 = bench::NowMs();
    d->fileList->FocusItemNum(d->fileList->range - 1);
    app.Flush();
    end.push_back(bench::NowMs() - t0);
    DeskTop->Destroy(d);
  }

  std::filesystem::current_path(saved);
  std::filesystem::remove_all(dir);
  bench::Figure("file_list_read_ms", bench::Median(read));
  bench::Figure("file_dialog_open_ms", bench::Median(open));
  bench::Figure("file_list_end_ms", bench::Median(end));
  return 0;
}
