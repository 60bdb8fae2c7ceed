#pragma once
#include <functional>
#include <memory>

#include "ui/view.h"

// Phases of focused-event delivery: pre-process views, the focused one, post-process views.
enum class TPhase { Focused, PreProcess, PostProcess };

// How SetCurrent treats the views losing and taking the focus.
constexpr int normalSelect = 0;  // the old current is deselected, the new one selected
constexpr int enterSelect = 1;   // the old current stays selected (a modal view goes on top)
constexpr int leaveSelect = 2;   // the new current is not selected again

// A view that owns subviews, kept in a ring: First() is the frontmost (drawn last), Last() the
// rearmost. Insert puts a view in front of all others, so the view inserted first is Last() and
// a window's frame, inserted first, lies behind its interior views. A group owns its subviews
// and destroys them with itself.
class TGroup : public TView {
 public:
  explicit TGroup(const TRect& bounds);
  ~TGroup() override;

  void Draw() override;
  void HandleEvent(TEvent& event) override;
  void SetState(uint16_t aState, bool enable) override;
  bool Valid(uint16_t command) override;
  uint16_t GetHelpCtx() override;
  void ChangeBounds(const TRect& bounds) override;
  uint16_t Execute() override;  // modal loop until EndModal
  void EndModal(uint16_t command) override;
  size_t DataSize() const override;
  void SetData(const TDataField* rec) override;
  void GetData(TDataField* rec) const override;
  void Awaken() override;
  void ResetCursor() override;
  virtual void EventError(TEvent& event);

  // Takes ownership; the view goes in front of all others.
  void Insert(TView* p);
  void InsertBefore(TView* p, TView* target);
  // Gives up ownership without destroying.
  void Remove(TView* p);
  // Removes and destroys.
  void Destroy(TView* p);
  // Runs `p` modally: inserts it when it has no owner, runs its Execute, removes it again when
  // inserted here; restores focus and the enabled-command set on return.
  uint16_t ExecView(TView* p);
  TView* First() const;
  TView* Last() const { return last; }
  TView* FirstThat(const std::function<bool(TView*)>& test) const;
  void ForEach(const std::function<void(TView*)>& action) const;
  // Focuses the next selectable, visible, enabled view: backwards (false) goes the way the views
  // were inserted (Tab), forwards (true) the other way (Shift+Tab). Right after building a
  // dialog, SelectNext(false) focuses its first-inserted control.
  void SelectNext(bool forwards);
  void SetCurrent(TView* p, int mode);
  // Makes the frontmost visible, enabled, selectable subview the current one.
  void ResetCurrent();
  TView* At(int index) const;
  int IndexOf(TView* p) const;  // from 1; 0 when absent
  void Lock();
  void Unlock();
  void Redraw();

  TView* last = nullptr;     // ring: last->next is the first (frontmost) subview
  TView* current = nullptr;  // focused subview
  TPhase phase = TPhase::Focused;
  uint16_t endState = 0;
  // Where subviews may draw, in the group's coordinates: its extent, narrowed while only a part
  // of it is being redrawn.
  TRect clip;
  int lockFlag = 0;

 protected:
  void FocusedEvent(TEvent& event);
};

// Owns a view that runs modally, once or more often, and destroys it when it goes out of scope,
// unless it destroyed itself meanwhile (a window closed from its own handler). Every modal
// window or dialog made for one use goes through it.
template <class V>
class TModal {
 public:
  explicit TModal(V* view) : view_(view) {}
  ~TModal() {
    if (V* v = view_.get()) {
      if (v->owner)
        v->owner->Destroy(v);
      else
        delete v;
    }
  }
  TModal(const TModal&) = delete;
  TModal& operator=(const TModal&) = delete;

  V* get() const { return view_.get(); }
  V* operator->() const { return view_.get(); }
  explicit operator bool() const { return view_.get() != nullptr; }
  // Runs the view in `in`; cmCancel once it is gone.
  uint16_t Exec(TGroup* in) {
    V* v = view_.get();
    return v && in ? in->ExecView(v) : cmCancel;
  }

 private:
  TViewPtr<V> view_;
};
