#pragma once
#include <memory>
#include <string>

#include "ui/view.h"

struct TStatusItem {
  std::string text;  // highlighted part between tildes; empty: a key without a label
  uint16_t keyCode = 0;
  uint16_t command = 0;
  std::unique_ptr<TStatusItem> next;
};

// The items shown while the current help context is within min..max.
struct TStatusDef {
  uint16_t min = 0, max = 0;
  std::unique_ptr<TStatusItem> items;
  std::unique_ptr<TStatusDef> next;
};

std::unique_ptr<TStatusItem> NewStatusKey(std::string text, uint16_t keyCode, uint16_t command,
                                          std::unique_ptr<TStatusItem> next = nullptr);
std::unique_ptr<TStatusDef> NewStatusDef(uint16_t min, uint16_t max,
                                         std::unique_ptr<TStatusItem> items,
                                         std::unique_ptr<TStatusDef> next = nullptr);

// The bottom line. It sees every key first (the application's GetEvent hands it each key and
// each click on it) and turns the keys of its enabled items into commands.
class TStatusLine : public TView {
 public:
  TStatusLine(const TRect& bounds, std::unique_ptr<TStatusDef> defs);
  void Draw() override;
  void HandleEvent(TEvent& event) override;
  const TPalette& GetPalette() const override;
  virtual std::string Hint(uint16_t helpCtx);
  void Update();

  std::unique_ptr<TStatusDef> defs;
  TStatusItem* items = nullptr;
};
