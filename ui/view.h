#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ui/commands.h"
#include "ui/draw_buffer.h"
#include "ui/event.h"
#include "ui/geometry.h"
#include "ui/palette.h"

// State flags.
constexpr uint16_t sfVisible = 0x0001;
constexpr uint16_t sfCursorVis = 0x0002;
constexpr uint16_t sfCursorIns = 0x0004;
constexpr uint16_t sfShadow = 0x0008;
constexpr uint16_t sfActive = 0x0010;
constexpr uint16_t sfSelected = 0x0020;
constexpr uint16_t sfFocused = 0x0040;
constexpr uint16_t sfDragging = 0x0080;
constexpr uint16_t sfDisabled = 0x0100;
constexpr uint16_t sfModal = 0x0200;
constexpr uint16_t sfDefault = 0x0400;
constexpr uint16_t sfExposed = 0x0800;

// Options.
constexpr uint16_t ofSelectable = 0x0001;
constexpr uint16_t ofTopSelect = 0x0002;
constexpr uint16_t ofFirstClick = 0x0004;
constexpr uint16_t ofFramed = 0x0008;
constexpr uint16_t ofPreProcess = 0x0010;
constexpr uint16_t ofPostProcess = 0x0020;
constexpr uint16_t ofBuffered = 0x0040;
constexpr uint16_t ofTileable = 0x0080;
constexpr uint16_t ofCenterX = 0x0100;
constexpr uint16_t ofCenterY = 0x0200;
constexpr uint16_t ofCentered = 0x0300;
constexpr uint16_t ofValidate = 0x0400;

// Grow modes.
constexpr uint8_t gfGrowLoX = 0x01;
constexpr uint8_t gfGrowLoY = 0x02;
constexpr uint8_t gfGrowHiX = 0x04;
constexpr uint8_t gfGrowHiY = 0x08;
constexpr uint8_t gfGrowAll = 0x0F;
constexpr uint8_t gfGrowRel = 0x10;

// Drag modes.
constexpr uint8_t dmDragMove = 0x01;
constexpr uint8_t dmDragGrow = 0x02;
constexpr uint8_t dmLimitLoX = 0x10;
constexpr uint8_t dmLimitLoY = 0x20;
constexpr uint8_t dmLimitHiX = 0x40;
constexpr uint8_t dmLimitHiY = 0x80;
constexpr uint8_t dmLimitAll = 0xF0;

// One control's data: a number (check boxes) or a text (input line).
using TDataField = std::variant<uint16_t, std::string>;
// A dialog's data: the fields of its data-carrying controls, in insertion order.
using TDataRecord = std::vector<TDataField>;

class TGroup;

class TView {
 public:
  explicit TView(const TRect& bounds);
  virtual ~TView();
  TView(const TView&) = delete;
  TView& operator=(const TView&) = delete;

  // Overridables.
  virtual void Draw();
  virtual void HandleEvent(TEvent& event);
  // Empty palette: colour numbers pass to the owner unchanged.
  virtual const TPalette& GetPalette() const;
  virtual void SetState(uint16_t aState, bool enable);
  virtual bool Valid(uint16_t command);
  virtual uint16_t GetHelpCtx();
  virtual void ChangeBounds(const TRect& bounds);
  virtual void CalcBounds(TRect& bounds, TPoint delta);
  virtual void SizeLimits(TPoint& min, TPoint& max);
  virtual uint16_t Execute();  // a plain view returns cmCancel at once
  virtual void EndModal(uint16_t command);
  virtual void GetEvent(TEvent& event);  // goes to the owner, up to the application
  virtual void PutEvent(TEvent& event);
  // Data transfer: DataSize() fields taken from / given to `rec`.
  virtual size_t DataSize() const { return 0; }
  virtual void SetData(const TDataField* rec);
  virtual void GetData(TDataField* rec) const;
  virtual void Awaken() {}
  virtual void ResetCursor();

  // Drawing. GetColor maps one colour number (low byte) or two (low and high byte) through the
  // palette chain to attributes, returned in the same positions.
  uint16_t GetColor(uint16_t color) const;
  uint8_t MapColor(uint8_t color) const;
  void WriteStr(int x, int y, std::string_view str, uint8_t color);
  void WriteChar(int x, int y, uint8_t ch, uint8_t color, int count);
  void WriteBuf(int x, int y, int w, int h, const platform::Cell* cells);
  void WriteLine(int x, int y, int w, int h, const TDrawBuffer& buf);
  void DrawView();
  // True when the view and its owners up to the application are visible and some cell of it
  // is not covered.
  bool Exposed() const;

  // Geometry.
  TRect GetBounds() const;
  TRect GetExtent() const;
  TRect GetClipRect() const;
  void Locate(TRect& bounds);
  void MoveTo(int x, int y);
  void GrowTo(int x, int y);
  void SetBounds(const TRect& bounds);
  TPoint MakeGlobal(TPoint source) const;
  TPoint MakeLocal(TPoint source) const;
  bool MouseInView(TPoint mouse) const;
  bool ContainsMouse(const TEvent& event) const;
  void DragView(TEvent& event, uint8_t mode, TRect limits, TPoint minSize, TPoint maxSize);

  // State.
  bool GetState(uint16_t aState) const { return (state & aState) == aState; }
  void Show();
  void Hide();
  void Select();
  bool Focus();
  void MakeFirst();
  void PutInFrontOf(TView* target);
  TView* NextView() const;
  TView* PrevView() const;
  // The innermost modal view: the one ExecView runs last, else the nearest modal owner.
  TView* TopView();
  void SetCursor(int x, int y);
  void ShowCursor();
  void HideCursor();
  void BlockCursor();
  void NormalCursor();
  void ClearEvent(TEvent& event);
  bool EventAvail();
  // Fetches the next mouse event of the given kinds into `event` while the button is held after
  // a press; false at the release, or when another event shows the release went missing (that
  // event is kept for the loop that follows).
  bool MouseEvent(TEvent& event, uint16_t mask);

  // Command sets, shared by every view.
  static bool CommandEnabled(uint16_t command);
  static void EnableCommands(const TCommandSet& commands);
  static void DisableCommands(const TCommandSet& commands);
  static void GetCommands(TCommandSet& commands);
  static void SetCommands(const TCommandSet& commands);
  static TCommandSet& CurCommandSet();
  static bool& CommandSetChanged();

  TGroup* owner = nullptr;
  TView* next = nullptr;  // the group's ring, from front to back
  TPoint origin, size, cursor;
  uint8_t growMode = 0;
  uint8_t dragMode = dmLimitLoY;
  uint16_t helpCtx = hcNoContext;
  uint16_t state = sfVisible;
  uint16_t options = 0;
  // The focused and positional events the owner passes on; broadcasts reach every view.
  uint16_t eventMask = evMouseDown | evKeyDown | evCommand;

 private:
  // The width and height the view would have had where its size limits (a small owner) made it
  // another; it takes them back as its owner's size allows.
  TPoint unfitSize_;
  bool unfitX_ = false, unfitY_ = false;
  // For relative growth: where the view was placed and its owner's size then.
  TRect placed_;
  TPoint placedIn_;
  bool relative_ = false;
};

// A reference that tells whether its view still exists: a handler may have closed the view,
// and a view made afterwards may lie at the same address. Every view gets its own serial
// number at construction, so a new view at an old address is not the old view.
class TViewRef {
 public:
  TViewRef() = default;
  explicit TViewRef(const TView* v);
  bool Alive() const;
  explicit operator bool() const { return Alive(); }

 private:
  const TView* view_ = nullptr;
  uint64_t serial_ = 0;
};

// A pointer to another view (a scroll bar, a linked input line) that reads as null once that
// view is gone.
template <class T>
class TViewPtr {
 public:
  TViewPtr(T* p = nullptr) : view_(p), ref_(p) {}
  TViewPtr& operator=(T* p) {
    view_ = p;
    ref_ = TViewRef(p);
    return *this;
  }
  T* get() const { return ref_ ? view_ : nullptr; }
  operator T*() const { return get(); }
  T* operator->() const { return get(); }

 private:
  T* view_;
  TViewRef ref_;
};

// Sends a command or broadcast to `receiver` at once; returns infoPtr of the event if some view
// cleared it (answered), else nullptr.
void* Message(TView* receiver, uint16_t what, uint16_t command, void* infoPtr);
