// Menus: the list constructors, the bar and the drop-down boxes.
//
// An open menu is a stack of modal views: the bar runs modally in its owner, and each box it
// opens runs modally in the same owner on top of it, so the application's event fetch sees
// every event while a menu is open. A level that ends tells its parent why (a command chosen,
// Esc, a move to the neighbouring title, an event handed back to the parent, or everything
// closing); the chosen command reaches the application as an event once the bar has closed.
#include "ui/menu.h"

#include <algorithm>
#include <cctype>

#include "ui/group.h"

namespace {

const TPalette kMenuPalette = {64, 65, 66, 67, 68, 69};

constexpr uint8_t kSubMenuMark = 16;  // ►

enum class MenuExit { None, Chose, Escape, Next, Prev, Forward, CloseAll };

// How the innermost level ended; read by its parent right after the level returned.
MenuExit lastExit = MenuExit::None;
// The bar's next run starts with the current title's box open (a click or Alt+letter).
bool barOpensBox = false;

bool IsBar(const TMenuView& v) {
  return dynamic_cast<const TMenuBar*>(&v) != nullptr;
}
bool IsSeparator(const TMenuItem* p) {
  return p->name.empty();
}
bool IsDisabled(const TMenuItem* p) {
  return p->disabled || (p->command != 0 && !TView::CommandEnabled(p->command));
}

TMenuItem* FirstItem(TMenu* m) {
  for (TMenuItem* p = m ? m->items.get() : nullptr; p; p = p->next.get())
    if (!IsSeparator(p)) return p;
  return nullptr;
}

TMenuItem* LastItem(TMenu* m) {
  TMenuItem* last = nullptr;
  for (TMenuItem* p = m ? m->items.get() : nullptr; p; p = p->next.get())
    if (!IsSeparator(p)) last = p;
  return last;
}

// The next (or previous) entry that is not a separator, going round.
TMenuItem* StepItem(TMenu* m, TMenuItem* cur, bool forwards) {
  if (!cur) return forwards ? FirstItem(m) : LastItem(m);
  if (forwards) {
    for (TMenuItem* p = cur->next.get(); p; p = p->next.get())
      if (!IsSeparator(p)) return p;
    return FirstItem(m);
  }
  TMenuItem* prev = nullptr;
  for (TMenuItem* p = m->items.get(); p && p != cur; p = p->next.get())
    if (!IsSeparator(p)) prev = p;
  return prev ? prev : LastItem(m);
}

TMenuItem* ItemAt(TMenuView& v, TPoint global) {
  if (!v.MouseInView(global)) return nullptr;
  TPoint local = v.MakeLocal(global);
  for (TMenuItem* p = v.menu ? v.menu->items.get() : nullptr; p; p = p->next.get())
    if (!IsSeparator(p) && v.GetItemRect(p).Contains(local)) return p;
  return nullptr;
}

TMenuView& TopMenu(TMenuView& v) {
  TMenuView* p = &v;
  while (p->parentMenu) p = p->parentMenu;
  return *p;
}

// True when a level further out shows, under the mouse, an entry other than its current one:
// dragging there belongs to that level.
bool AncestorWants(TMenuView& v, TPoint global) {
  for (TMenuView* a = v.parentMenu; a; a = a->parentMenu)
    if (a->MouseInView(global)) {
      TMenuItem* p = ItemAt(*a, global);
      return p && p != a->current;
    }
  return false;
}

TMenuItem* FindHotKey(TMenu* m, uint16_t keyCode, bool enabledOnly) {
  for (TMenuItem* p = m ? m->items.get() : nullptr; p; p = p->next.get()) {
    if (p->subMenu) {
      if (TMenuItem* q = FindHotKey(p->subMenu.get(), keyCode, enabledOnly)) return q;
    } else if (!IsSeparator(p) && p->keyCode == keyCode && (!enabledOnly || !IsDisabled(p))) {
      return p;
    }
  }
  return nullptr;
}

int DrawWidth(const TView& v) {
  return std::clamp(v.size.x, 0, maxViewWidth);
}

// The four colour pairs of an entry: text in the low byte, its marked character in the high.
struct MenuColors {
  uint16_t normal, disabled, selected, selectedDisabled;
  explicit MenuColors(const TView& v)
      : normal(v.GetColor(0x0301)),
        disabled(v.GetColor(0x0202)),
        selected(v.GetColor(0x0604)),
        selectedDisabled(v.GetColor(0x0505)) {}
  uint16_t For(const TMenuItem* p, bool highlighted) const {
    if (IsDisabled(p)) return highlighted ? selectedDisabled : disabled;
    return highlighted ? selected : normal;
  }
};

constexpr uint8_t kFrameTop[3] = {218, 196, 191};     // ┌─┐
constexpr uint8_t kFrameItem[3] = {179, ' ', 179};    // │ │
constexpr uint8_t kFrameLine[3] = {195, 196, 180};    // ├─┤
constexpr uint8_t kFrameBottom[3] = {192, 196, 217};  // └─┘

// A box as large as its entries need ("  name  key " inside the frame), at `bounds.a` when it
// fits inside `bounds`, else moved back from its far edges.
TRect BoxRect(const TRect& bounds, TMenu* menu) {
  int inner = 10, rows = 0;
  for (TMenuItem* p = menu ? menu->items.get() : nullptr; p; p = p->next.get()) {
    ++rows;
    if (IsSeparator(p)) continue;
    int extra = p->subMenu ? 3 : p->param.empty() ? 1 : static_cast<int>(p->param.size()) + 2;
    inner = std::max(inner, 2 + CStrLen(p->name) + extra + 1);
  }
  const int w = std::min(inner + 2, maxViewWidth), h = rows + 2;
  int x = bounds.a.x + w <= bounds.b.x ? bounds.a.x : std::max(bounds.b.x - w, 0);
  int y = bounds.a.y + h <= bounds.b.y ? bounds.a.y : std::max(bounds.b.y - h, 0);
  return TRect(x, y, x + w, y + h);
}

// Where a box for `item`'s submenu goes, in the owner's coordinates: under a bar title, or
// beside a box entry (on the right when it fits, else on the left).
TRect SubMenuBounds(TMenuView& v, TMenuItem* item) {
  TRect r = v.GetItemRect(item);
  TPoint limit = v.owner ? v.owner->size : TPoint{v.origin.x + v.size.x, v.origin.y + v.size.y};
  if (IsBar(v)) return TRect(v.origin.x + r.a.x, v.origin.y + r.b.y, limit.x, limit.y);
  const int w = BoxRect(TRect(0, 0, 0, 0), item->subMenu.get()).Width();
  int x = v.origin.x + v.size.x;
  if (x + w > limit.x) x = std::max(v.origin.x - w, 0);
  return TRect(x, v.origin.y + r.a.y - 1, limit.x, limit.y);
}

// Runs the box of `item`'s submenu; returns the command chosen in it (or below it).
uint16_t RunSubMenu(TMenuView& v, TMenuItem* item, MenuExit& why) {
  why = MenuExit::Escape;
  if (!v.owner || !item->subMenu || IsDisabled(item)) return 0;
  TModal<TMenuView> box(v.NewSubView(SubMenuBounds(v, item), item->subMenu.get(), &v));
  lastExit = MenuExit::None;
  const uint16_t command = box.Exec(v.owner);
  why = lastExit == MenuExit::None ? MenuExit::Escape : lastExit;
  lastExit = MenuExit::None;
  return command;
}

// One level's modal loop.
class MenuLoop {
 public:
  explicit MenuLoop(TMenuView& v) : v_(v), bar_(IsBar(v)) {}

  uint16_t Run() {
    bool autoOpen = bar_ && barOpensBox;
    barOpensBox = false;
    if (!v_.current || IsSeparator(v_.current)) {
      TMenuItem* d = v_.menu ? v_.menu->deflt : nullptr;
      v_.current = d && !IsSeparator(d) ? d : FirstItem(v_.menu);
    }
    while (exit_ == MenuExit::None) {
      v_.DrawView();
      fromChild_ = false;
      if (autoOpen && v_.current && v_.current->subMenu) {
        MenuExit why;
        uint16_t cmd = RunSubMenu(v_, v_.current, why);
        if (!ChildEnded(cmd, why, autoOpen)) continue;
        if (exit_ != MenuExit::None) break;
        fromChild_ = why == MenuExit::Forward;
      }
      TEvent e;
      v_.GetEvent(e);
      if (e.what == evKeyDown)
        Key(e, autoOpen);
      else if (e.what & (evMouseDown | evMouseUp | evMouseMove | evMouseAuto))
        Mouse(e, autoOpen);
      else if (e.what == evCommand)
        Command(e);
    }
    lastExit = exit_;
    return result_;
  }

 private:
  // Handles what a child level reported. False: loop again at once (the bar reopens or stays);
  // true: read the next event (it may be one handed back by the child).
  bool ChildEnded(uint16_t cmd, MenuExit why, bool& autoOpen) {
    switch (why) {
      case MenuExit::Chose:
        Finish(MenuExit::Chose, cmd);
        return true;
      case MenuExit::Escape:
        autoOpen = false;
        return true;
      case MenuExit::Next:
      case MenuExit::Prev:
        if (bar_) {
          v_.current = StepItem(v_.menu, v_.current, why == MenuExit::Next);
          return false;
        }
        if (v_.parentMenu) Finish(why, 0);
        return true;
      case MenuExit::CloseAll:
        Finish(MenuExit::CloseAll, 0);
        return true;
      case MenuExit::Forward:
      case MenuExit::None:
        return true;
    }
    return true;
  }

  void Finish(MenuExit why, uint16_t result) {
    exit_ = why;
    result_ = result;
  }

  // Hands the event to the parent level, which reads it next.
  void Forward(TEvent& e) {
    v_.PutEvent(e);
    Finish(MenuExit::Forward, 0);
  }

  // Chooses an entry: opens its submenu, or ends with its command unless it is disabled.
  void Activate(TMenuItem* p, bool& autoOpen) {
    if (!p) return;
    v_.current = p;
    if (p->subMenu) {
      if (bar_) {
        autoOpen = true;
        return;
      }
      MenuExit why;
      uint16_t cmd = RunSubMenu(v_, p, why);
      ChildEnded(cmd, why, autoOpen);
      // A handed-back event is read by the main loop on its next turn.
    } else if (p->command != 0 && !IsDisabled(p)) {
      Finish(MenuExit::Chose, p->command);
    }
  }

  void Key(TEvent& e, bool& autoOpen) {
    const uint16_t key = e.keyDown.keyCode;
    const uint8_t ch = e.keyDown.CharCode();
    const char alt = platform::AltChar(key);
    TMenu* m = v_.menu;
    switch (key) {
      case kb::Esc:
        Finish(MenuExit::Escape, 0);
        return;
      case kb::Home:
      case kb::PgUp:
        v_.current = FirstItem(m);
        return;
      case kb::End:
      case kb::PgDn:
        v_.current = LastItem(m);
        return;
      case kb::Enter:
        Activate(v_.current, autoOpen);
        return;
    }
    if (bar_) {
      if (key == kb::Left || key == kb::Right) {
        v_.current = StepItem(m, v_.current, key == kb::Right);
        return;
      }
      if (key == kb::Down) {
        Activate(v_.current, autoOpen);
        return;
      }
      if (key == kb::Up) return;
    } else {
      if (key == kb::Up || key == kb::Down) {
        v_.current = StepItem(m, v_.current, key == kb::Down);
        return;
      }
      if (key == kb::Right) {
        if (v_.current && v_.current->subMenu)
          Activate(v_.current, autoOpen);
        else if (v_.parentMenu)
          Finish(MenuExit::Next, 0);
        return;
      }
      if (key == kb::Left) {
        if (v_.parentMenu) Finish(IsBar(*v_.parentMenu) ? MenuExit::Prev : MenuExit::Escape, 0);
        return;
      }
    }
    // A marked letter of this level: bare inside a box, bare or with Alt on the bar.
    TMenuItem* p = nullptr;
    if (alt == 0 && ch > ' ')
      p = v_.FindItem(static_cast<char>(ch));
    else if (bar_ && alt != 0)
      p = v_.FindItem(alt);
    if (p) {
      Activate(p, autoOpen);
      return;
    }
    // Any item's own key works while the menu is open; a disabled item's key does nothing.
    if (TMenuItem* h = TopMenu(v_).HotKey(key)) {
      if (!IsDisabled(h)) Finish(MenuExit::Chose, h->command);
      return;
    }
    if (alt != 0 && v_.parentMenu && TopMenu(v_).FindItem(alt)) Forward(e);  // a bar title's
  }

  void Mouse(TEvent& e, bool& autoOpen) {
    const TPoint where = e.mouse.where;
    const bool inside = v_.MouseInView(where);
    TMenuItem* p = ItemAt(v_, where);
    if (e.what == evMouseDown) {
      if (!inside) {
        if (v_.parentMenu)
          Forward(e);
        else
          Finish(MenuExit::CloseAll, 0);  // a click outside every level closes the menu
        return;
      }
      // On the bar, a click beside the titles or on the title of the open box closes it.
      if (bar_ && (!p || (p == v_.current && fromChild_))) {
        Finish(MenuExit::CloseAll, 0);
        return;
      }
      if (!p) return;
      v_.current = p;
      if (bar_ && p->subMenu) autoOpen = true;
      return;
    }
    if (e.what == evMouseUp) {
      if (p && p == v_.current && !(bar_ && p->subMenu)) Activate(p, autoOpen);
      return;
    }
    // Moving with the button held.
    if (!e.mouse.buttons) return;
    if (p) {
      v_.current = p;
    } else if (!inside && AncestorWants(v_, where)) {
      Forward(e);
    }
  }

  void Command(TEvent& e) {
    // The application's event fetch has already answered help; F10 closes the open menu.
    if (e.message.command == cmHelp) return;
    if (e.message.command != cmMenu) v_.PutEvent(e);
    Finish(MenuExit::CloseAll, 0);
  }

  TMenuView& v_;
  const bool bar_;
  MenuExit exit_ = MenuExit::None;
  uint16_t result_ = 0;
  bool fromChild_ = false;  // the event at hand was handed back by the box that was open
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// List constructors

std::unique_ptr<TMenuItem> NewItem(std::string name, std::string param, uint16_t keyCode,
                                   uint16_t command, uint16_t helpCtx,
                                   std::unique_ptr<TMenuItem> next) {
  auto p = std::make_unique<TMenuItem>();
  p->name = std::move(name);
  p->param = std::move(param);
  p->keyCode = keyCode;
  p->command = command;
  p->helpCtx = helpCtx;
  p->next = std::move(next);
  return p;
}

std::unique_ptr<TMenuItem> NewLine(std::unique_ptr<TMenuItem> next) {
  auto p = std::make_unique<TMenuItem>();
  p->next = std::move(next);
  return p;
}

std::unique_ptr<TMenuItem> NewSubMenu(std::string name, uint16_t helpCtx,
                                      std::unique_ptr<TMenu> subMenu,
                                      std::unique_ptr<TMenuItem> next) {
  auto p = std::make_unique<TMenuItem>();
  p->name = std::move(name);
  p->helpCtx = helpCtx;
  p->subMenu = std::move(subMenu);
  p->next = std::move(next);
  return p;
}

std::unique_ptr<TMenu> NewMenu(std::unique_ptr<TMenuItem> items) {
  auto m = std::make_unique<TMenu>();
  m->items = std::move(items);
  m->deflt = m->items.get();
  return m;
}

// ---------------------------------------------------------------------------------------------
// TMenuView

TMenuView::TMenuView(const TRect& bounds, TMenu* aMenu, TMenuView* aParentMenu)
    : TView(bounds), parentMenu(aParentMenu), menu(aMenu) {
  eventMask |= evBroadcast;
}

const TPalette& TMenuView::GetPalette() const {
  return kMenuPalette;
}

uint16_t TMenuView::Execute() {
  return MenuLoop(*this).Run();
}

uint16_t TMenuView::GetHelpCtx() {
  // The highlighted entry's context, else that of the nearest enclosing entry that has one.
  for (TMenuView* v = this; v; v = v->parentMenu)
    if (v->current && v->current->helpCtx != hcNoContext) return v->current->helpCtx;
  return helpCtx;
}

TMenuItem* TMenuView::FindItem(char ch) {
  const unsigned char up = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(ch)));
  if (up <= ' ') return nullptr;
  for (TMenuItem* p = menu ? menu->items.get() : nullptr; p; p = p->next.get())
    if (!IsSeparator(p) && static_cast<unsigned char>(HotChar(p->name)) == up) return p;
  return nullptr;
}

TRect TMenuView::GetItemRect(TMenuItem*) {
  return TRect(0, 0, 0, 0);
}

TMenuItem* TMenuView::HotKey(uint16_t keyCode) {
  if (keyCode == kb::NoKey) return nullptr;
  // An enabled item wins over a disabled one bound to the same key.
  if (TMenuItem* p = FindHotKey(menu, keyCode, true)) return p;
  return FindHotKey(menu, keyCode, false);
}

TMenuView* TMenuView::NewSubView(const TRect& bounds, TMenu* aMenu, TMenuView* aParentMenu) {
  return new TMenuBox(bounds, aMenu, aParentMenu);
}

void TMenuView::HandleEvent(TEvent& event) {
  TView::HandleEvent(event);
  if (!menu) return;
  auto run = [&](TMenuItem* start, bool openBox) {
    if (!owner) return;
    ClearEvent(event);
    current = start;
    barOpensBox = openBox;
    uint16_t command = owner->ExecView(this);
    barOpensBox = false;
    current = nullptr;
    DrawView();
    if (command != 0 && CommandEnabled(command)) {
      TEvent e;
      e.what = evCommand;
      e.message.command = command;
      PutEvent(e);
    }
  };
  switch (event.what) {
    case evMouseDown:
      if (TMenuItem* p = ItemAt(*this, event.mouse.where)) run(p, p->subMenu != nullptr);
      break;
    case evKeyDown: {
      const uint16_t key = event.keyDown.keyCode;
      if (char alt = platform::AltChar(key)) {
        if (TMenuItem* p = FindItem(alt)) {
          run(p, p->subMenu != nullptr);
          break;
        }
      }
      if (TMenuItem* p = HotKey(key)) {
        if (!IsDisabled(p)) {
          ClearEvent(event);
          TEvent e;
          e.what = evCommand;
          e.message.command = p->command;
          PutEvent(e);
        }
      }
      break;
    }
    case evCommand:
      if (event.message.command == cmMenu) run(FirstItem(menu), false);
      break;
    case evBroadcast:
      if (event.message.command == cmCommandSetChanged) DrawView();
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// TMenuBar

TMenuBar::TMenuBar(const TRect& bounds, std::unique_ptr<TMenu> aMenu)
    : TMenuView(bounds, aMenu.get(), nullptr), owned_(std::move(aMenu)) {
  growMode = gfGrowHiX;
  options |= ofPreProcess;
}

void TMenuBar::Draw() {
  const int w = DrawWidth(*this);
  const MenuColors colors(*this);
  TDrawBuffer b;
  b.MoveChar(0, ' ', colors.normal & 0xFF, w);
  for (TMenuItem* p = menu ? menu->items.get() : nullptr; p; p = p->next.get()) {
    if (IsSeparator(p)) continue;
    TRect r = GetItemRect(p);
    if (r.b.x > w) break;
    uint16_t c = colors.For(p, p == current);
    b.MoveChar(r.a.x, ' ', c & 0xFF, r.Width());
    b.MoveCStr(r.a.x + 1, p->name, c);
  }
  WriteLine(0, 0, w, 1, b);
}

TRect TMenuBar::GetItemRect(TMenuItem* item) {
  // Titles from the second column, each with a blank either side.
  int x = 1;
  for (TMenuItem* p = menu ? menu->items.get() : nullptr; p; p = p->next.get()) {
    if (IsSeparator(p)) continue;
    int w = CStrLen(p->name) + 2;
    if (p == item) return TRect(x, 0, x + w, 1);
    x += w;
  }
  return TRect(0, 0, 0, 0);
}

// ---------------------------------------------------------------------------------------------
// TMenuBox

TMenuBox::TMenuBox(const TRect& bounds, TMenu* aMenu, TMenuView* aParentMenu)
    : TMenuView(BoxRect(bounds, aMenu), aMenu, aParentMenu) {
  state |= sfShadow;
}

void TMenuBox::Draw() {
  const int w = DrawWidth(*this);
  const MenuColors colors(*this);
  const uint8_t frame = colors.normal & 0xFF;
  TDrawBuffer b;
  auto frameRow = [&](const uint8_t(&c)[3], uint8_t fill) {
    b.MoveChar(0, c[0], frame, 1);
    b.MoveChar(1, c[1], fill, std::max(w - 2, 0));
    b.MoveChar(w - 1, c[2], frame, 1);
  };
  int y = 0;
  frameRow(kFrameTop, frame);
  WriteLine(0, y++, w, 1, b);
  for (TMenuItem* p = menu ? menu->items.get() : nullptr; p; p = p->next.get(), ++y) {
    if (IsSeparator(p)) {
      frameRow(kFrameLine, frame);
    } else {
      uint16_t c = colors.For(p, p == current);
      frameRow(kFrameItem, c & 0xFF);
      b.MoveCStr(3, p->name, c);
      if (p->subMenu)
        b.MoveChar(w - 3, kSubMenuMark, c & 0xFF, 1);
      else if (!p->param.empty())
        b.MoveStr(w - 2 - static_cast<int>(p->param.size()), p->param, c & 0xFF);
    }
    WriteLine(0, y, w, 1, b);
  }
  frameRow(kFrameBottom, frame);
  WriteLine(0, y, w, 1, b);
}

TRect TMenuBox::GetItemRect(TMenuItem* item) {
  int y = 1;
  for (TMenuItem* p = menu ? menu->items.get() : nullptr; p; p = p->next.get(), ++y)
    if (p == item) return TRect(1, y, size.x - 1, y + 1);
  return TRect(0, 0, 0, 0);
}
