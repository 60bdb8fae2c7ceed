#pragma once
#include <functional>
#include <memory>

#include "ui/view.h"

// Phases of focused-event delivery: pre-process views, the focused one, post-process views.
enum class TPhase { Focused, PreProcess, PostProcess };

// A view that owns subviews. Subviews are kept in insertion order; the first inserted is in
// front (drawn last). A group owns its subviews and destroys them with itself.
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
  void SelectNext(bool forwards);
  void SetCurrent(TView* p, int mode);
  TView* At(int index) const;
  int IndexOf(TView* p) const;  // from 1; 0 when absent
  void Lock();
  void Unlock();
  void Redraw();

  TView* last = nullptr;     // ring: last->next is the first (frontmost) subview
  TView* current = nullptr;  // focused subview
  TPhase phase = TPhase::Focused;
  uint16_t endState = 0;
  TRect clip;
  int lockFlag = 0;

 protected:
  void FocusedEvent(TEvent& event);
};
