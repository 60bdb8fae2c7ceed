#pragma once
// The application object: the program's one TApplication, carrying nearly every operation of
// the program as a member working on the program state.
#include <string>
#include <vector>

#include "app/app_commands.h"
#include "app/program_state.h"
#include "platform/services.h"
#include "ui/program.h"

class TCounterApp : public TApplication, public ProgramState {
 public:
  explicit TCounterApp(platform::Services& services);
  ~TCounterApp() override;

  // Framework overrides.
  void GetEvent(TEvent& event) override;
  const TPalette& GetPalette() const override;
  void HandleEvent(TEvent& event) override;
  TMenuBar* InitMenuBar(TRect r) override;
  TStatusLine* InitStatusLine(TRect r) override;

  // Online help: the file to open for a request, and where it is looked for when the current
  // directory has none (the program's own directory, then the installed data directory).
  std::string HelpFilePath() const;
  static std::vector<std::string> DefaultHelpDirs();
  std::vector<std::string> helpDirs;

  // Notices and texts.
  void ShowNotice();
  void ErrorBeep();
  void SetAboutText();
  void SetLinkErrorText();
  void SetIntervalErrorText();
  void SetFileErrorText();
  void SetFileExistsText();
  void SetNoOutputText();
  void SetHelpErrorText();

  // The counter protocol.
  void OpenCounterPort(uint8_t port);
  bool SendEchoed(uint8_t command, uint8_t tries);
  void ReadFrame(uint8_t command, std::string& value);
  void FetchReading(std::string& value);
  bool ReadDisplay(std::string& codes);

  // Live readouts.
  void OpenReadoutWindow(int left, int top, int right, int bottom);
  void RunNormalReadout();
  bool KeyHit();
  void RunLargeReadout();
  void DrawSegmentText(const std::string& codes, uint8_t x, uint8_t y);
  void DrawSegmentGlyph(uint8_t x, uint8_t y, uint8_t code);

  void ChangeDirectory();

  platform::Services& sys;

 private:
  void SelectFunction(uint16_t command);
  void SelectPort(uint8_t port);
  void RunReadout(uint16_t command);
};
