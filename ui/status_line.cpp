// The status line: the keys of the current help context, with their labels.
#include "ui/status_line.h"

#include <algorithm>
#include <vector>

#include "ui/program.h"

namespace {

const TPalette kStatusPalette = {64, 65, 66, 67, 68, 69};

constexpr uint8_t kHintBar = 179;  // │

int DrawWidth(const TView& v) {
  return std::clamp(v.size.x, 0, maxViewWidth);
}

// An item's cells: its text with a blank either side, from column 0 on. When the line is too
// narrow for that, the blanks shrink (evenly, down to none between two items) so every label
// still shows; only items that do not fit even so are left out (their keys still work).
struct Placed {
  TStatusItem* item;
  int x, w;
};

std::vector<Placed> Layout(const TStatusLine& s) {
  std::vector<TStatusItem*> shown;
  int text = 0;
  for (TStatusItem* p = s.items; p; p = p->next.get()) {
    if (p->text.empty()) continue;
    shown.push_back(p);
    text += CStrLen(p->text);
  }
  const int width = DrawWidth(s), n = static_cast<int>(shown.size());
  std::vector<Placed> out;
  if (text + 2 * n <= width) {
    int x = 0;
    for (TStatusItem* p : shown) {
      int w = CStrLen(p->text) + 2;
      out.push_back({p, x, w});
      x += w;
    }
    return out;
  }
  const int spare = std::max(0, width - text);
  const int lead = spare >= n ? 1 : 0;
  const int gaps = std::min(spare - lead, std::max(0, n - 1));
  int x = lead;
  for (int i = 0; i < n; ++i) {
    if (i > 0 && n > 1 && i * gaps / (n - 1) > (i - 1) * gaps / (n - 1)) ++x;
    int w = CStrLen(shown[i]->text);
    if (x + w > width) break;
    out.push_back({shown[i], x, w});
    x += w;
  }
  return out;
}

TStatusItem* ItemAt(TStatusLine& s, TPoint global) {
  if (!s.MouseInView(global)) return nullptr;
  TPoint local = s.MakeLocal(global);
  for (const Placed& p : Layout(s))
    if (local.x >= p.x && local.x < p.x + p.w) return p.item;
  return nullptr;
}

void DrawStatus(TStatusLine& s, const TStatusItem* selected) {
  const int w = DrawWidth(s);
  const uint16_t normal = s.GetColor(0x0301), disabled = s.GetColor(0x0202);
  const uint16_t select = s.GetColor(0x0604), selectDisabled = s.GetColor(0x0505);
  TDrawBuffer b;
  b.MoveChar(0, ' ', normal & 0xFF, w);
  int end = 0;
  for (const Placed& p : Layout(s)) {
    const bool enabled = TView::CommandEnabled(p.item->command);
    uint16_t c =
        p.item == selected ? (enabled ? select : selectDisabled) : (enabled ? normal : disabled);
    const int pad = (p.w - CStrLen(p.item->text)) / 2;
    b.MoveChar(p.x, ' ', c & 0xFF, p.w);
    b.MoveCStr(p.x + pad, p.item->text, c);
    end = p.x + p.w;
  }
  std::string hint = s.Hint(s.helpCtx);
  if (!hint.empty() && end + 2 < w) {
    b.MoveChar(end, kHintBar, normal & 0xFF, 1);
    b.MoveStr(end + 2, std::string_view(hint).substr(0, w - end - 2), normal & 0xFF);
  }
  s.WriteLine(0, 0, w, 1, b);
}

}  // namespace

std::unique_ptr<TStatusItem> NewStatusKey(std::string text, uint16_t keyCode, uint16_t command,
                                          std::unique_ptr<TStatusItem> next) {
  auto p = std::make_unique<TStatusItem>();
  p->text = std::move(text);
  p->keyCode = keyCode;
  p->command = command;
  p->next = std::move(next);
  return p;
}

std::unique_ptr<TStatusDef> NewStatusDef(uint16_t min, uint16_t max,
                                         std::unique_ptr<TStatusItem> items,
                                         std::unique_ptr<TStatusDef> next) {
  auto d = std::make_unique<TStatusDef>();
  d->min = min;
  d->max = max;
  d->items = std::move(items);
  d->next = std::move(next);
  return d;
}

namespace {

TStatusItem* ItemsFor(TStatusDef* defs, uint16_t helpCtx) {
  for (TStatusDef* d = defs; d; d = d->next.get())
    if (helpCtx >= d->min && helpCtx <= d->max) return d->items.get();
  return nullptr;
}

}  // namespace

TStatusLine::TStatusLine(const TRect& bounds, std::unique_ptr<TStatusDef> aDefs)
    : TView(bounds), defs(std::move(aDefs)) {
  growMode = gfGrowLoY | gfGrowHiX | gfGrowHiY;
  eventMask |= evBroadcast;
  items = ItemsFor(defs.get(), helpCtx);
}

const TPalette& TStatusLine::GetPalette() const {
  return kStatusPalette;
}

void TStatusLine::Draw() {
  DrawStatus(*this, nullptr);
}

std::string TStatusLine::Hint(uint16_t) {
  return {};
}

void TStatusLine::Update() {
  // The line remembers in its own help context which context its items were chosen for.
  uint16_t h = Application ? Application->GetHelpCtx() : hcNoContext;
  if (h == helpCtx) return;
  helpCtx = h;
  items = ItemsFor(defs.get(), h);
  DrawView();
}

void TStatusLine::HandleEvent(TEvent& event) {
  TView::HandleEvent(event);
  switch (event.what) {
    case evMouseDown: {
      // The item under the held button shows pressed; releasing over an enabled one uses it.
      TStatusItem* shown = nullptr;
      do {
        TStatusItem* t = ItemAt(*this, event.mouse.where);
        if (t != shown) DrawStatus(*this, shown = t);
      } while (MouseEvent(event, evMouseMove | evMouseAuto));
      TStatusItem* t = ItemAt(*this, event.mouse.where);
      ClearEvent(event);
      if (shown) DrawView();
      if (t && CommandEnabled(t->command)) {
        TEvent e;
        e.what = evCommand;
        e.message.command = t->command;
        PutEvent(e);
      }
      break;
    }
    case evKeyDown:
      // Turned into the command in place: the caller passes it on to whoever is modal.
      for (TStatusItem* p = items; p; p = p->next.get()) {
        if (p->keyCode != kb::NoKey && p->keyCode == event.keyDown.keyCode &&
            CommandEnabled(p->command)) {
          event.what = evCommand;
          event.message.command = p->command;
          event.message.infoPtr = nullptr;
          return;
        }
      }
      break;
    case evBroadcast:
      if (event.message.command == cmCommandSetChanged) DrawView();
      break;
  }
}
