#pragma once
#include <memory>
#include <string>
#include <vector>

#include "ui/view.h"

// Button flags.
constexpr uint8_t bfNormal = 0x00;
constexpr uint8_t bfDefault = 0x01;
constexpr uint8_t bfLeftJust = 0x02;
constexpr uint8_t bfBroadcast = 0x04;

// A push button with a shadow; its marked character (between tildes) presses it with Alt
// or, inside its dialog, alone; Enter and space press it when focused, Enter when default.
class TButton : public TView {
 public:
  TButton(const TRect& bounds, std::string title, uint16_t command, uint8_t flags);
  void Draw() override;
  void HandleEvent(TEvent& event) override;
  const TPalette& GetPalette() const override;
  void SetState(uint16_t aState, bool enable) override;
  virtual void Press();
  void MakeDefault(bool enable);

  std::string title;
  uint16_t command;
  uint8_t flags;
  bool amDefault;
};

// Static text, drawn in the owner's static-text colour.
class TStaticText : public TView {
 public:
  TStaticText(const TRect& bounds, std::string text);
  void Draw() override;
  const TPalette& GetPalette() const override;
  std::string text;
};

// A label: its text from its second column on; clicking it or its marked character focuses
// the linked control, whose focus it shows highlighted. `link` may be nullptr.
class TLabel : public TStaticText {
 public:
  TLabel(const TRect& bounds, std::string text, TView* link);
  void Draw() override;
  void HandleEvent(TEvent& event) override;
  const TPalette& GetPalette() const override;
  TView* link;
  bool light = false;
};

// A one-line text field holding at most maxLen characters, with scrolling, a selection and
// insert/overwrite mode. Its data is one text field.
class TInputLine : public TView {
 public:
  TInputLine(const TRect& bounds, int maxLen);
  void Draw() override;
  void HandleEvent(TEvent& event) override;
  const TPalette& GetPalette() const override;
  void SetState(uint16_t aState, bool enable) override;
  size_t DataSize() const override { return 1; }
  void SetData(const TDataField* rec) override;
  void GetData(TDataField* rec) const override;
  void SelectAll(bool enable);

  std::string data;
  int maxLen;
  int curPos = 0, firstPos = 0, selStart = 0, selEnd = 0;
};

// Item texts of a cluster.
struct TSItem {
  std::string value;
  std::unique_ptr<TSItem> next;
};
std::unique_ptr<TSItem> NewSItem(std::string str, std::unique_ptr<TSItem> next = nullptr);

// A column of items chosen with the arrows, space, a click or a marked letter.
class TCluster : public TView {
 public:
  TCluster(const TRect& bounds, std::unique_ptr<TSItem> items);
  void HandleEvent(TEvent& event) override;
  const TPalette& GetPalette() const override;
  void SetState(uint16_t aState, bool enable) override;
  size_t DataSize() const override { return 1; }
  void SetData(const TDataField* rec) override;
  void GetData(TDataField* rec) const override;
  virtual bool Mark(int item) = 0;
  virtual void Press(int item) = 0;
  virtual void MovedTo(int /*item*/) {}
  void DrawBox(const char* icon, char marker);

  uint16_t value = 0;
  int sel = 0;
  std::vector<std::string> strings;
};

// Check boxes: bit i of the data word is item i.
class TCheckBoxes : public TCluster {
 public:
  using TCluster::TCluster;
  void Draw() override;
  bool Mark(int item) override;
  void Press(int item) override;
};
