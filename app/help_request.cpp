// Online help: F1 anywhere the application fetches events opens the help window for the current
// help context, on top of whatever is shown.
#include <unistd.h>

#include <climits>
#include <memory>

#include "app/counter_app.h"
#include "ui/help_window.h"

namespace {

constexpr const char* kHelpFileName = "helpcit.hlp";

bool Readable(const std::string& path) {
  return TDosStream(path, stOpenRead).status == stOk;
}

std::string ProgramDir() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  const std::string exe(path, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

}  // namespace

std::vector<std::string> TCounterApp::DefaultHelpDirs() {
  std::vector<std::string> dirs;
  if (std::string dir = ProgramDir(); !dir.empty()) {
    dirs.push_back(dir);
#ifdef CITAC_DATA_FROM_BIN
    // An installed tree may be moved or unpacked anywhere: its data lies beside its bin/.
    dirs.push_back(dir + "/" + CITAC_DATA_FROM_BIN);
#endif
  }
#ifdef CITAC_DATA_DIR
  dirs.push_back(CITAC_DATA_DIR);
#endif
  return dirs;
}

std::string TCounterApp::HelpFilePath() const {
  // The current directory at the moment of the request comes first, even for a damaged file.
  if (Readable(kHelpFileName)) return kHelpFileName;
  for (const std::string& dir : helpDirs)
    if (std::string path = dir + "/" + kHelpFileName; Readable(path)) return path;
  return kHelpFileName;
}

void TCounterApp::GetEvent(TEvent& event) {
  TApplication::GetEvent(event);
  if (event.what != evCommand || event.message.command != cmHelp || HelpActive) return;
  // The notice and the help window fetch their events here too: F1 inside them opens nothing.
  HelpActive = true;
  auto file = std::make_unique<THelpFile>(std::make_unique<TDosStream>(HelpFilePath(), stOpenRead));
  if (file->stream->status != stOk) {
    SetHelpErrorText();
    ShowNotice();
    file.reset();
  } else {
    TModal<TView> window(ValidView(new THelpWindow(std::move(file), GetHelpCtx())));
    window.Exec(this);
    ClearEvent(event);
  }
  HelpActive = false;
}
