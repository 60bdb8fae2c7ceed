// The dialog controls: buttons, static text, labels, input lines and check boxes.
#include "ui/controls.h"

#include <algorithm>
#include <cctype>

#include "ui/group.h"

namespace {

// Colour numbers of the controls, counted in the dialog's palette.
const TPalette kButtonPalette = {10, 11, 12, 13, 14, 14, 14, 15};
const TPalette kStaticTextPalette = {6};
const TPalette kLabelPalette = {7, 8, 9, 9};
const TPalette kInputLinePalette = {19, 19, 20, 21};
const TPalette kClusterPalette = {16, 17, 18, 18, 31};

constexpr uint8_t kShadowLower = 220;  // ▄
constexpr uint8_t kShadowFull = 219;   // █
constexpr uint8_t kShadowUpper = 223;  // ▀
constexpr uint8_t kArrowRight = 16;    // ►
constexpr uint8_t kArrowLeft = 17;     // ◄
constexpr uint16_t kCtrlY = 0x1519;

// The buffer holds maxViewWidth cells; wider views draw only that much.
int DrawWidth(const TView& v) {
  return std::clamp(v.size.x, 0, maxViewWidth);
}

// A blank or a control code as the marked character, 0 included, matches no key.
bool IsAltOf(uint16_t keyCode, char hot) {
  return static_cast<unsigned char>(hot) > ' ' && platform::AltCode(hot) == keyCode;
}

// A plain key (no Alt) typing the marked character. Control codes never match, so a marked
// control character (such as 01h) cannot be typed.
bool IsCharOf(uint16_t keyCode, char hot) {
  // Only the typed character is converted to upper case, so `hot` must already be upper case: a
  // typed 'o' matches 'O', but nothing matches a marked 'o'.
  uint8_t ch = keyCode & 0xFF;
  return static_cast<unsigned char>(hot) > ' ' && ch > ' ' &&
         std::toupper(ch) == static_cast<unsigned char>(hot);
}

// The longest prefix of a tilde text that shows in at most `cells` cells.
std::string_view FitCStr(std::string_view s, int cells) {
  int shown = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '~') continue;
    // The cut comes at the first character that no longer fits, not right after the last one that
    // does, so a closing tilde is kept: "~O~K" in one cell gives "~O~".
    if (shown == cells) return s.substr(0, i);
    ++shown;
  }
  return s;
}

// A negative width must become 0 first; converted to size_t it would be huge and let the whole
// text through.
std::string_view FitStr(std::string_view s, int cells) {
  return s.substr(0, static_cast<size_t>(std::max(cells, 0)));
}

bool HasFocus(const TView& v) {
  return v.GetState(sfFocused);
}

// Breaks a text into rows of at most `width` cells: at line feeds, else at the last blank that
// fits, else hard. A row beginning with 03h is centred.
struct TextRow {
  std::string_view text;
  bool centred;
};
std::vector<TextRow> WrapText(std::string_view text, int width) {
  std::vector<TextRow> rows;
  if (width <= 0) return rows;
  size_t start = 0;
  // With `<=`, a text that ends in a line feed yields a last empty row, and an empty text yields
  // one empty row.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view para = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    // The mark is removed before the text is measured, and the flag then holds for every row the
    // paragraph breaks into.
    bool centred = !para.empty() && para[0] == '\x03';
    if (centred) para.remove_prefix(1);
    do {
      if (para.size() <= static_cast<size_t>(width)) {
        rows.push_back({para, centred});
        break;
      }
      // The search starts at index `width`, so a blank just after the last cell counts: "hello
      // world" at width 5 breaks into "hello" and "world". A blank at index 0 is no use as a
      // break, since it would give an empty row; the text is then cut hard.
      size_t cut = para.rfind(' ', static_cast<size_t>(width));
      if (cut == std::string_view::npos || cut == 0) {
        rows.push_back({para.substr(0, width), centred});
        para.remove_prefix(width);
      } else {
        rows.push_back({para.substr(0, cut), centred});
        para.remove_prefix(cut + 1);
      }
    } while (!para.empty());
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return rows;
}

// The button face is all but the last column and row, which hold its shadow; pressed, the
// face moves onto the shadow.
void DrawButton(TButton& b, bool down) {
  const int w = DrawWidth(b);
  // Disabled takes precedence over focused, and focused over default. The low byte of the colour
  // pair fills the face, while the title is drawn with the whole pair.
  uint16_t face = b.GetColor(0x0501);
  if (b.GetState(sfDisabled))
    face = b.GetColor(0x0404);
  else if (HasFocus(b))
    face = b.GetColor(0x0703);
  else if (b.amDefault)
    face = b.GetColor(0x0602);
  const uint8_t shadow = b.GetColor(8) & 0xFF;
  const uint8_t faceAttr = face & 0xFF;
  const int faceStart = down ? 1 : 0;
  const int faceWidth = std::max(w - 1, 0);
  // The shadow row is left out of the centring: heights 2 and 3 put the title on row 0, height 4
  // on row 1.
  const int titleRow = (b.size.y - 2) / 2;
  TDrawBuffer buf;
  for (int y = 0; y + 1 < b.size.y; ++y) {
    buf.MoveChar(0, ' ', shadow, w);
    buf.MoveChar(faceStart, ' ', faceAttr, faceWidth);
    if (!down && w > 0) buf.PutChar(w - 1, y == 0 ? kShadowLower : kShadowFull);
    if (y == titleRow && !b.title.empty()) {
      int len = CStrLen(b.title);
      // In a button 10 wide the face has 9 cells, so a title of 2 visible characters starts at (9
      // - 2) / 2 = 3, or at column 4 when pressed.
      int x = (b.flags & bfLeftJust) ? 1 : std::max((faceWidth - len) / 2, 0);
      buf.MoveCStr(faceStart + x, FitCStr(b.title, faceWidth - x), face);
    }
    b.WriteLine(0, y, w, 1, buf);
  }
  if (b.size.y > 0) {
    buf.MoveChar(0, ' ', shadow, w);
    if (!down && w > 1) buf.MoveChar(1, kShadowUpper, shadow, w - 1);
    b.WriteLine(0, b.size.y - 1, w, 1, buf);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TButton

TButton::TButton(const TRect& bounds, std::string aTitle, uint16_t aCommand, uint8_t aFlags)
    : TView(bounds),
      title(std::move(aTitle)),
      command(aCommand),
      flags(aFlags),
      amDefault((aFlags & bfDefault) != 0) {
  // The pre- and post-process options let the button see keys while another control has the focus,
  // which its marked letter depends on.
  options |= ofSelectable | ofFirstClick | ofPreProcess | ofPostProcess;
  eventMask |= evBroadcast;
  // Sets only the initial state; the cmCommandSetChanged broadcast keeps it in step afterwards.
  if (!CommandEnabled(command)) state |= sfDisabled;
}

void TButton::Draw() {
  DrawButton(*this, false);
}

const TPalette& TButton::GetPalette() const {
  return kButtonPalette;
}

void TButton::HandleEvent(TEvent& event) {
  TView::HandleEvent(event);
  switch (event.what) {
    case evMouseDown: {
      if (GetState(sfDisabled)) break;
      // The face: the shadow column and row do not press.
      TRect face(0, 0, size.x - 1, size.y - 1);
      bool down = false;
      // The first pass handles the click itself, before any further mouse event is fetched. The
      // button is redrawn only when the mouse crosses the edge of the face.
      do {
        bool inside = face.Contains(MakeLocal(event.mouse.where));
        if (inside != down) DrawButton(*this, down = inside);
      } while (MouseEvent(event, evMouseMove | evMouseAuto));
      bool released = face.Contains(MakeLocal(event.mouse.where));
      // The button is drawn raised again before Press, and Press runs only if the mouse ended on
      // the face, so dragging off it cancels the click.
      if (down) DrawView();
      ClearEvent(event);
      if (released) Press();
      break;
    }
    case evKeyDown: {
      if (GetState(sfDisabled)) break;
      const uint16_t key = event.keyDown.keyCode;
      const char hot = HotChar(title);
      // A bare letter is left to the focused control first: buttons take it only after it (or
      // when they are that control), so typing into an input line never presses a button.
      const bool afterFocused = owner && (owner->phase == TPhase::PostProcess ||
                                          (owner->phase == TPhase::Focused && HasFocus(*this)));
      // Space and Enter press only the button that has the focus, and only in the phase meant for
      // the focused control. A button without an owner needs just the focus.
      const bool focusedHere = HasFocus(*this) && (!owner || owner->phase == TPhase::Focused);
      if (IsAltOf(key, hot) || (afterFocused && IsCharOf(key, hot)) ||
          (focusedHere && (key == kb::Space || key == kb::Enter))) {
        ClearEvent(event);
        Press();
      }
      break;
    }
    case evBroadcast:
      if (event.message.command == cmDefault) {
        // Tests amDefault rather than bfDefault, so the press goes to whichever button holds the
        // role at the moment. Clearing the event marks the broadcast as taken.
        if (amDefault && !GetState(sfDisabled)) {
          ClearEvent(event);
          Press();
        }
      } else if (event.message.command == cmCommandSetChanged) {
        bool enabled = CommandEnabled(command);
        // The two are opposites when the state is up to date, so equality means the command was
        // switched since the last look; otherwise nothing is redrawn.
        if (enabled == GetState(sfDisabled)) {
          SetState(sfDisabled, !enabled);
          DrawView();
        }
      }
      break;
  }
}

void TButton::SetState(uint16_t aState, bool enable) {
  TView::SetState(aState, enable);
  if (aState & (sfSelected | sfActive | sfFocused)) DrawView();
  // Gaining the focus takes the default role and losing it gives the role back, so cmDefault
  // presses a focused normal button.
  if (aState & sfFocused) MakeDefault(enable);
}

void TButton::MakeDefault(bool enable) {
  // A bfDefault button does not change its own role here; the second pass below does that when a
  // normal button calls.
  if (flags & bfDefault) return;
  amDefault = enable;
  DrawView();
  if (!owner) return;
  // While a normal button holds the default role, the dialog's default button gives it up.
  bool taken = false;
  // The search for a holder must finish before any default button is changed. When Cancel gains
  // the focus, `taken` is true and OK drops the role; when Cancel loses it and no other normal
  // button holds it, `taken` is false and OK gets it back.
  owner->ForEach([&](TView* v) {
    auto* b = dynamic_cast<TButton*>(v);
    if (b && !(b->flags & bfDefault) && b->amDefault) taken = true;
  });
  owner->ForEach([&](TView* v) {
    auto* b = dynamic_cast<TButton*>(v);
    // Equality picks out the default buttons whose role is out of date, so the others are not
    // redrawn.
    if (b && (b->flags & bfDefault) && b->amDefault == taken) {
      b->amDefault = !taken;
      b->DrawView();
    }
  });
}

void TButton::Press() {
  // Sent ahead of the command, so that inputs can record their text in the history before the
  // command is acted on.
  if (owner) Message(owner, evBroadcast, cmRecordHistory, nullptr);
  // With bfBroadcast the command goes to the owner as a broadcast, and without an owner nothing is
  // sent. Otherwise it goes out as a command event. In both cases infoPtr names this button.
  if (flags & bfBroadcast) {
    if (owner) Message(owner, evBroadcast, command, this);
    return;
  }
  TEvent e;
  e.what = evCommand;
  e.message.command = command;
  e.message.infoPtr = this;
  PutEvent(e);
}

// ---------------------------------------------------------------------------------------------
// TStaticText, TLabel

TStaticText::TStaticText(const TRect& bounds, std::string aText)
    : TView(bounds), text(std::move(aText)) {}

void TStaticText::Draw() {
  const int w = DrawWidth(*this);
  const uint8_t color = GetColor(1) & 0xFF;
  std::vector<TextRow> rows = WrapText(text, w);
  TDrawBuffer b;
  for (int y = 0; y < size.y; ++y) {
    b.MoveChar(0, ' ', color, w);
    // Rows of text beyond the view's height are dropped, and view rows beyond the text are painted
    // blank so that nothing old shows through.
    if (static_cast<size_t>(y) < rows.size()) {
      const TextRow& row = rows[y];
      // A centred row of 7 characters in a view 20 wide starts at column 6.
      int x = row.centred ? (w - static_cast<int>(row.text.size())) / 2 : 0;
      b.MoveStr(std::max(x, 0), FitStr(row.text, w), color);
    }
    WriteLine(0, y, w, 1, b);
  }
}

const TPalette& TStaticText::GetPalette() const {
  return kStaticTextPalette;
}

TLabel::TLabel(const TRect& bounds, std::string aText, TView* aLink)
    : TStaticText(bounds, std::move(aText)), link(aLink) {
  options |= ofPreProcess | ofPostProcess;
  eventMask |= evBroadcast;
}

void TLabel::Draw() {
  // Remembers the state that was drawn; HandleEvent compares it with the link's focus to decide
  // whether a redraw is due.
  light = link && link->GetState(sfFocused);
  const int w = DrawWidth(*this);
  const uint16_t color = light ? GetColor(0x0402) : GetColor(0x0301);
  TDrawBuffer b;
  b.MoveChar(0, ' ', color & 0xFF, w);
  if (w > 1) b.MoveCStr(1, FitCStr(text, w - 1), color);
  WriteLine(0, 0, w, 1, b);
  b.MoveChar(0, ' ', color & 0xFF, w);
  for (int y = 1; y < size.y; ++y) WriteLine(0, y, w, 1, b);
}

const TPalette& TLabel::GetPalette() const {
  return kLabelPalette;
}

void TLabel::HandleEvent(TEvent& event) {
  TStaticText::HandleEvent(event);
  if (!link) return;
  auto focusLink = [&] {
    // A link that cannot be selected or is disabled keeps its state, yet the event is cleared all
    // the same and goes no further.
    if ((link->options & ofSelectable) && !link->GetState(sfDisabled)) link->Select();
    ClearEvent(event);
  };
  if (event.what == evMouseDown) {
    focusLink();
  } else if (event.what == evKeyDown) {
    const char hot = HotChar(text);
    const uint16_t key = event.keyDown.keyCode;
    // The Alt form works in whichever phase the key arrives. The bare letter waits for the
    // post-process phase, so the focused control can use it as text first.
    if (IsAltOf(key, hot) || (owner && owner->phase == TPhase::PostProcess && IsCharOf(key, hot)))
      focusLink();
  } else if (event.what == evBroadcast && (event.message.command == cmReceivedFocus ||
                                           event.message.command == cmReleasedFocus)) {
    if (light != link->GetState(sfFocused)) DrawView();
  }
}

// ---------------------------------------------------------------------------------------------
// TInputLine

namespace {

bool InsertMode(const TInputLine& l) {
  // The flag has the opposite sense here: sfCursorIns set means that typing overwrites.
  return !l.GetState(sfCursorIns);
}

// Scrolls so the cursor stays on the text area (all but the first and last column), except that
// past the end of the text it may stand on the last column: a text that just fits shows whole.
// No part of the text area stays empty while text is hidden to the left.
void AdjustScroll(TInputLine& l) {
  // At width 12 the area is 10. With 15 characters and the cursor at the end, the reach is 10 and
  // firstPos becomes 5; with the cursor on the last character, at 14, the reach is 9 and firstPos
  // is 5 again.
  const int area = std::max(l.size.x - 2, 0);
  const int len = static_cast<int>(l.data.size());
  // Key handling may step curPos one place outside the text and leaves the correction to this
  // line.
  l.curPos = std::clamp(l.curPos, 0, len);
  const int reach = l.curPos == len ? area : std::max(area - 1, 0);
  if (l.curPos < l.firstPos) l.firstPos = l.curPos;
  if (l.curPos - l.firstPos > reach) l.firstPos = l.curPos - reach;
  // Pulls the text back to the right after a deletion: with area 10, firstPos 5 and 12 characters
  // left, firstPos becomes 2. A text shorter than the area gives a negative value, which is raised
  // to 0.
  l.firstPos = std::clamp(std::min(l.firstPos, len - area), 0, l.curPos);
}

bool DeleteSelection(TInputLine& l) {
  // False means there was no selection, which tells Back and Del to remove a single character
  // instead.
  if (l.selStart >= l.selEnd) return false;
  l.data.erase(l.selStart, l.selEnd - l.selStart);
  l.curPos = l.selStart;
  l.selStart = l.selEnd = 0;
  return true;
}

}  // namespace

// A negative maxLen is raised to 0, because SetData passes it to substr, where a negative value
// would turn into a huge length and no limit at all.
TInputLine::TInputLine(const TRect& bounds, int aMaxLen)
    : TView(bounds), maxLen(std::max(aMaxLen, 0)) {
  state |= sfCursorVis;
  options |= ofSelectable | ofFirstClick;
}

const TPalette& TInputLine::GetPalette() const {
  return kInputLinePalette;
}

void TInputLine::Draw() {
  const int w = DrawWidth(*this);
  const int area = std::max(w - 2, 0);
  const uint8_t color = GetColor(HasFocus(*this) ? 2 : 1) & 0xFF;
  const uint8_t arrows = GetColor(4) & 0xFF;
  TDrawBuffer b;
  b.MoveChar(0, ' ', color, w);
  if (firstPos < static_cast<int>(data.size()))
    b.MoveStr(1, FitStr(std::string_view(data).substr(firstPos), area), color);
  // The arrow shows only when text is hidden on the right: with area 10 and firstPos 0, 11
  // characters bring it up and 10 do not.
  if (static_cast<int>(data.size()) - firstPos > area && w > 0)
    b.MoveChar(w - 1, kArrowRight, arrows, 1);
  if (firstPos > 0) b.MoveChar(0, kArrowLeft, arrows, 1);
  if (GetState(sfSelected)) {
    // Selection ends are offsets into the text, so firstPos is subtracted and the result is cut to
    // the visible area. The added 1 below skips the column kept for the left arrow.
    int l = std::max(selStart - firstPos, 0);
    int r = std::min(selEnd - firstPos, area);
    for (int x = l; x < r; ++x) b.PutAttribute(x + 1, GetColor(3) & 0xFF);
  }
  WriteLine(0, 0, w, size.y, b);
  SetCursor(curPos - firstPos + 1, 0);
}

void TInputLine::SelectAll(bool enable) {
  selStart = 0;
  selEnd = enable ? static_cast<int>(data.size()) : 0;
  // The cursor goes to the end of the selection, so AdjustScroll moves a long text to show its
  // end. Without a selection, cursor and view return to the start.
  curPos = selEnd;
  firstPos = 0;
  AdjustScroll(*this);
  DrawView();
}

void TInputLine::SetState(uint16_t aState, bool enable) {
  TView::SetState(aState, enable);
  // Selecting the control marks its whole text, so the first typed character replaces it.
  // Activation does the same, but only if this control is the selected one. The test for
  // sfSelected is for equality, so a combined mask does not match it.
  if (aState == sfSelected || (aState == sfActive && GetState(sfSelected)))
    SelectAll(enable);
  else if (aState & (sfFocused | sfCursorIns))
    DrawView();
}

void TInputLine::SetData(const TDataField* rec) {
  if (!rec) return;
  // A record of another type leaves the text alone, though it is still marked as a whole below.
  if (const auto* s = std::get_if<std::string>(rec)) data = s->substr(0, maxLen);
  SelectAll(true);
}

void TInputLine::GetData(TDataField* rec) const {
  if (rec) *rec = data;
}

void TInputLine::HandleEvent(TEvent& event) {
  TView::HandleEvent(event);
  if (!GetState(sfSelected)) return;
  if (event.what == evMouseDown) {
    // Clicking places the cursor; dragging selects from there.
    auto posAt = [&](const TEvent& e) {
      // Column 0 belongs to the left arrow, hence the 1 subtracted: a click on column 4 with
      // firstPos 5 gives position 8. The clamp takes clicks beyond the text to its nearest end.
      return std::clamp(MakeLocal(e.mouse.where).x - 1 + firstPos, 0,
                        static_cast<int>(data.size()));
    };
    const int anchor = posAt(event);
    curPos = anchor;
    selStart = selEnd = 0;
    if (event.mouse.doubleClick) {
      SelectAll(true);
    } else {
      // The anchor stays put while curPos follows the mouse. Held beyond the edge, the mouse gives
      // a position outside the visible part, AdjustScroll shifts firstPos, and the next event
      // reaches further still, so the text keeps scrolling.
      while (MouseEvent(event, evMouseMove | evMouseAuto)) {
        curPos = posAt(event);
        selStart = std::min(anchor, curPos);
        selEnd = std::max(anchor, curPos);
        AdjustScroll(*this);
        DrawView();
      }
    }
    AdjustScroll(*this);
    DrawView();
    ClearEvent(event);
    return;
  }
  if (event.what != evKeyDown) return;
  const uint16_t key = event.keyDown.keyCode;
  const uint8_t ch = event.keyDown.CharCode();
  const int len = static_cast<int>(data.size());
  bool keepSelection = false;
  switch (key) {
    case kb::Left:
      --curPos;
      break;
    case kb::Right:
      ++curPos;
      break;
    case kb::Home:
      curPos = 0;
      break;
    case kb::End:
      curPos = len;
      break;
    case kb::Back:
      // With text selected, the key removes the selection and nothing more.
      if (!DeleteSelection(*this) && curPos > 0) data.erase(--curPos, 1);
      break;
    case kb::Del:
      if (!DeleteSelection(*this) && curPos < len) data.erase(curPos, 1);
      break;
    case kb::Ins:
      SetState(sfCursorIns, !GetState(sfCursorIns));
      keepSelection = true;
      break;
    case kCtrlY:
      data.clear();
      curPos = 0;
      break;
    default:
      if (ch < ' ' || ch == 0x7F) return;  // not ours: Tab, Enter, Esc, commands
      // Must come before the length tests: in a full line, removing the selection is what makes
      // room for the new character.
      DeleteSelection(*this);
      // Overwriting applies only inside the text; at its end a character is added in either mode.
      // At maxLen an insertion is dropped, but the key still counts as handled.
      if (!InsertMode(*this) && curPos < static_cast<int>(data.size()))
        data[curPos++] = static_cast<char>(ch);
      else if (static_cast<int>(data.size()) < maxLen)
        data.insert(data.begin() + curPos++, static_cast<char>(ch));
  }
  // Every key handled here except Ins drops the selection, even one that only moves the cursor.
  if (!keepSelection) selStart = selEnd = 0;
  AdjustScroll(*this);
  DrawView();
  ClearEvent(event);
}

// ---------------------------------------------------------------------------------------------
// TCluster, TCheckBoxes

std::unique_ptr<TSItem> NewSItem(std::string str, std::unique_ptr<TSItem> next) {
  // Calls nest to build a list: the innermost gets a null `next` and forms its end, and each item
  // owns the ones after it.
  auto item = std::make_unique<TSItem>();
  item->value = std::move(str);
  item->next = std::move(next);
  return item;
}

namespace {

// Items fill the rows top down, then the next column; a column is as wide as its longest
// text plus the box and the gaps around it.
int ClusterRows(const TCluster& c) {
  // At least 1, because other code divides by it and uses it as a step.
  return std::max(c.size.y, 1);
}

int ColumnX(const TCluster& c, int column) {
  const int rows = ClusterRows(c);
  int x = 0;
  for (int col = 0; col < column; ++col) {
    int widest = 0;
    for (int i = col * rows; i < (col + 1) * rows && i < static_cast<int>(c.strings.size()); ++i)
      widest = std::max(widest, CStrLen(c.strings[i]));
    // Five cells hold the box and one separates the columns. If the longest text in column 0 has 6
    // cells, column 1 starts at 12.
    x += widest + 6;
  }
  return x;
}

// The item under a local point, -1 for none.
int ItemAt(const TCluster& c, TPoint p) {
  const int rows = ClusterRows(c);
  const int n = static_cast<int>(c.strings.size());
  if (p.y < 0 || p.y >= rows || p.x < 0) return -1;
  for (int col = 0; col * rows < n; ++col) {
    if (p.x >= ColumnX(c, col) && p.x < ColumnX(c, col + 1)) {
      int i = col * rows + p.y;
      // The last column may be partly filled: with 5 items in 3 rows, the point in column 1, row 2
      // works out as item 5, which does not exist.
      return i < n ? i : -1;
    }
  }
  return -1;
}

}  // namespace

TCluster::TCluster(const TRect& bounds, std::unique_ptr<TSItem> items) : TView(bounds) {
  options |= ofSelectable | ofFirstClick | ofPreProcess | ofPostProcess;
  state |= sfCursorVis;
  // The texts are copied, since the item list is owned by the parameter and goes away with it.
  for (TSItem* p = items.get(); p; p = p->next.get()) strings.push_back(p->value);
}

const TPalette& TCluster::GetPalette() const {
  return kClusterPalette;
}

void TCluster::DrawBox(const char* icon, char marker) {
  const int w = DrawWidth(*this);
  const int rows = ClusterRows(*this);
  const int n = static_cast<int>(strings.size());
  const uint16_t normal = GetColor(0x0301);
  const uint16_t selected = GetColor(0x0402);
  const uint16_t disabled = GetColor(0x0505);
  const bool focused = HasFocus(*this);
  TDrawBuffer b;
  for (int row = 0; row < size.y; ++row) {
    b.MoveChar(0, ' ', normal & 0xFF, w);
    for (int col = 0; col * rows + row < n; ++col) {
      const int i = col * rows + row;
      const int x = ColumnX(*this, col);
      if (x >= w) break;
      uint16_t color = GetState(sfDisabled) ? disabled : (focused && i == sel ? selected : normal);
      // Fills the item's full column width, so the highlight is equally wide for short and long
      // texts.
      b.MoveChar(x, ' ', color & 0xFF, std::min(ColumnX(*this, col + 1), w) - x);
      b.MoveStr(x, FitStr(icon, w - x), color & 0xFF);
      // Offset 2 is the blank between the brackets of an icon such as " [ ] ".
      if (Mark(i) && x + 2 < w) b.PutChar(x + 2, static_cast<uint8_t>(marker));
      if (x + 5 < w) b.MoveCStr(x + 5, FitCStr(strings[i], w - x - 5), color);
    }
    WriteLine(0, row, w, 1, b);
  }
  // Puts the cursor on the mark of the selected item: item 4 with 3 rows is in column 1, row 1.
  SetCursor(ColumnX(*this, sel / rows) + 2, sel % rows);
}

void TCluster::SetState(uint16_t aState, bool enable) {
  TView::SetState(aState, enable);
  if (aState & (sfSelected | sfFocused | sfDisabled)) DrawView();
}

void TCluster::SetData(const TDataField* rec) {
  // A null record or one of another type leaves the value as it is.
  if (const auto* v = rec ? std::get_if<uint16_t>(rec) : nullptr) value = *v;
  DrawView();
}

void TCluster::GetData(TDataField* rec) const {
  if (rec) *rec = value;
}

void TCluster::HandleEvent(TEvent& event) {
  TView::HandleEvent(event);
  const int n = static_cast<int>(strings.size());
  // Leaving on an empty cluster also protects the `% n` below from dividing by zero.
  if (n == 0 || GetState(sfDisabled)) return;
  if (event.what == evMouseDown) {
    // An item is pressed when the button is released over the item it went down on.
    const int pressed = ItemAt(*this, MakeLocal(event.mouse.where));
    if (pressed >= 0) {
      // The selection moves as soon as the button goes down; the item's value changes only after
      // the release.
      sel = pressed;
      MovedTo(sel);
      DrawView();
    }
    while (MouseEvent(event, evMouseMove | evMouseAuto)) {
    }
    if (pressed >= 0 && ItemAt(*this, MakeLocal(event.mouse.where)) == pressed) {
      Press(pressed);
      DrawView();
    }
    ClearEvent(event);
    return;
  }
  if (event.what != evKeyDown) return;
  const uint16_t key = event.keyDown.keyCode;
  const int rows = ClusterRows(*this);
  const bool focusedHere = HasFocus(*this) && owner && owner->phase == TPhase::Focused;
  int moveTo = -1;
  if (focusedHere) {
    // Up and Down wrap around: with 5 items, Up from item 0 goes to 4. Left and Right move a whole
    // column, `rows` items, and do nothing when no item is there.
    if (key == kb::Up)
      moveTo = (sel + n - 1) % n;
    else if (key == kb::Down)
      moveTo = (sel + 1) % n;
    else if (key == kb::Left && sel - rows >= 0)
      moveTo = sel - rows;
    else if (key == kb::Right && sel + rows < n)
      moveTo = sel + rows;
  }
  if (moveTo >= 0) {
    sel = moveTo;
    MovedTo(sel);
    DrawView();
    ClearEvent(event);
    return;
  }
  if (focusedHere && key == kb::Space) {
    Press(sel);
    DrawView();
    ClearEvent(event);
    return;
  }
  // Marked letters: with Alt from anywhere in the dialog, bare after the focused control.
  const bool afterFocused = owner && (owner->phase == TPhase::PostProcess || focusedHere);
  // The first item with a matching letter wins, so a letter marked twice reaches only the earlier
  // one.
  for (int i = 0; i < n; ++i) {
    const char hot = HotChar(strings[i]);
    if (IsAltOf(key, hot) || (afterFocused && IsCharOf(key, hot))) {
      // A letter can arrive while another control is current, so the cluster is selected before
      // the item is pressed.
      if (owner && owner->current != this) Select();
      sel = i;
      MovedTo(sel);
      Press(sel);
      DrawView();
      ClearEvent(event);
      return;
    }
  }
}

void TCheckBoxes::Draw() {
  DrawBox(" [ ] ", 'X');
}

bool TCheckBoxes::Mark(int item) {
  // Bit i of value belongs to item i: value 5 marks items 0 and 2. Items from 16 on have no bit
  // and never show a mark.
  return item >= 0 && item < 16 && (value >> item) & 1;
}

void TCheckBoxes::Press(int item) {
  // Exclusive or flips one bit and leaves the rest: pressing item 1 turns value 5 into 7, and
  // pressing it again restores 5.
  if (item >= 0 && item < 16) value ^= static_cast<uint16_t>(1u << item);
}
