#pragma once
#include <memory>
#include <string>

#include "ui/view.h"

struct TMenu;

// A menu entry: an item (command != 0), a submenu (subMenu set) or a separator (empty name).
struct TMenuItem {
  std::string name;   // marked letter between tildes
  uint16_t command = 0;
  bool disabled = false;
  uint16_t keyCode = 0;
  uint16_t helpCtx = hcNoContext;
  std::string param;  // key label shown on the right
  std::unique_ptr<TMenu> subMenu;
  std::unique_ptr<TMenuItem> next;
};

struct TMenu {
  std::unique_ptr<TMenuItem> items;
  TMenuItem* deflt = nullptr;
};

// The list constructors.
std::unique_ptr<TMenuItem> NewItem(std::string name, std::string param, uint16_t keyCode,
                                   uint16_t command, uint16_t helpCtx,
                                   std::unique_ptr<TMenuItem> next = nullptr);
std::unique_ptr<TMenuItem> NewLine(std::unique_ptr<TMenuItem> next = nullptr);
std::unique_ptr<TMenuItem> NewSubMenu(std::string name, uint16_t helpCtx,
                                      std::unique_ptr<TMenu> subMenu,
                                      std::unique_ptr<TMenuItem> next = nullptr);
std::unique_ptr<TMenu> NewMenu(std::unique_ptr<TMenuItem> items);

// Base of the bar and the boxes: runs the menu modally, highlights the current item (whose
// help context is then the current one), routes the items' hot keys.
class TMenuView : public TView {
 public:
  TMenuView(const TRect& bounds, TMenu* menu, TMenuView* parentMenu);
  uint16_t Execute() override;
  void HandleEvent(TEvent& event) override;
  uint16_t GetHelpCtx() override;
  const TPalette& GetPalette() const override;
  TMenuItem* FindItem(char ch);
  virtual TRect GetItemRect(TMenuItem* item);
  TMenuItem* HotKey(uint16_t keyCode);
  TMenuView* NewSubView(const TRect& bounds, TMenu* menu, TMenuView* parentMenu);

  TMenuView* parentMenu;
  TMenu* menu;
  TMenuItem* current = nullptr;
};

class TMenuBar : public TMenuView {
 public:
  TMenuBar(const TRect& bounds, std::unique_ptr<TMenu> menu);
  void Draw() override;
  TRect GetItemRect(TMenuItem* item) override;

 private:
  std::unique_ptr<TMenu> owned_;
};

class TMenuBox : public TMenuView {
 public:
  TMenuBox(const TRect& bounds, TMenu* menu, TMenuView* parentMenu);
  void Draw() override;
  TRect GetItemRect(TMenuItem* item) override;
};
