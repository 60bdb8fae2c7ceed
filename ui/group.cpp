// Groups: the ring of subviews, focus, event routing, modal loops.
#include "ui/group.h"

#include <algorithm>
#include <vector>

#include "ui/program.h"

namespace {

// Focused events go through the current view and positional ones to the view under the mouse.
// Broadcasts are in neither set and are offered to the subviews in turn.
constexpr uint16_t focusedEvents = evKeyboard | evCommand;
constexpr uint16_t positionalEvents = evMouse | evMouseWheel;

// The ring has links in one direction only, so the view before p is found by walking all the way
// round. p must be linked in a ring.
TView* Predecessor(const TView* p) {
  TView* q = p->next;
  while (q->next != p) q = q->next;
  return q;
}

// Links p into g's ring in front of target; with no target, at the back.
void InsertView(TGroup* g, TView* p, TView* target) {
  p->owner = g;
  if (!g->last) {
    p->next = p;
    g->last = p;
  } else if (!target) {
    // last is the rearmost view and last->next the front one, so a single pointer gives both ends.
    // A new rearmost view goes between them and becomes last.
    p->next = g->last->next;
    g->last->next = p;
    g->last = p;
  } else {
    // If target is the front view, before is last, and p becomes the new First() without further
    // work.
    TView* before = Predecessor(target);
    p->next = target;
    before->next = p;
  }
}

// Leaves p->owner as it is: callers that give the view up clear it, while PutInFrontOf links it
// straight back in.
void RemoveView(TGroup* g, TView* p) {
  if (p->next == p) {
    g->last = nullptr;
  } else {
    TView* before = Predecessor(p);
    before->next = p->next;
    if (g->last == p) g->last = before;
  }
  p->next = nullptr;
}

// A snapshot, so that the ring may change during a loop over it. The pointers do not tell whether
// a view is still alive; loops that run handlers use HeldFrontToBack.
std::vector<TView*> FrontToBack(const TGroup* g) {
  std::vector<TView*> views;
  if (TView* p = g->First()) {
    do {
      views.push_back(p);
      p = p->next;
    } while (p != g->First());
  }
  return views;
}

// A subview taken before a handler ran, with what tells whether it lived through it.
struct THeld {
  TView* view;
  TViewRef ref;
};

std::vector<THeld> HeldFrontToBack(const TGroup* g) {
  std::vector<THeld> held;
  for (TView* p : FrontToBack(g)) held.push_back({p, TViewRef(p)});
  return held;
}

bool StillChild(const TGroup* g, const THeld& p) {
  // The reference must be tested first, because a view that has died may not be read for its
  // owner.
  return p.ref && p.view->owner == g;
}

// The innermost view running through ExecView; none while only the application's loop runs.
TView* execTop = nullptr;

// Modal views in front of g, at any level, that cover some of p on the screen: an open menu, when
// p is a notice opened from the menu's event fetch.
std::vector<TView*> ModalViewsOver(const TGroup* g, const TView* p) {
  auto onScreen = [](const TView* v, bool shadow) {
    const TPoint o = v->MakeGlobal({0, 0});
    TRect r(o, o + v->size);
    if (shadow && (v->state & sfShadow)) r.b = r.b + TPoint{2, 1};
    return r;
  };
  const TRect target = onScreen(p, false);
  std::vector<TView*> over;
  for (const TView* cur = g; cur->owner; cur = cur->owner) {
    // Climbs from g to the outermost group. At each level the ring is walked from the front up to
    // cur, which visits just the siblings in front of it.
    for (TView* s = cur->owner->First(); s != cur; s = s->next) {
      TRect r = onScreen(s, true);
      r.Intersect(target);
      if ((s->state & (sfVisible | sfModal)) == (sfVisible | sfModal) && !r.Empty())
        over.push_back(s);
    }
  }
  return over;
}

bool AnyLocked(const TGroup* g) {
  // A lock on any enclosing group holds drawing back as well, since that group redraws its
  // contents when it is unlocked.
  for (; g; g = g->owner)
    if (g->lockFlag) return true;
  return false;
}

// Redraws every subview of g within r (g's coordinates): the order of the ring changed there.
void RedrawArea(TGroup* g, const TRect& r) {
  if (AnyLocked(g)) return;
  const TRect saved = g->clip;
  g->clip.Intersect(r);
  if (!g->clip.Empty()) g->Draw();
  g->clip = saved;
}

// Hands the event to p if p takes that kind; disabled views get no focused or positional event.
void Deliver(TView* p, TEvent& event) {
  if (!p || event.what == evNothing) return;
  // Broadcasts and other messages skip this test, so disabled views and views whose mask lacks the
  // kind still receive them.
  if (event.what & (focusedEvents | positionalEvents)) {
    if ((p->state & sfDisabled) || !(event.what & p->eventMask)) return;
  }
  p->HandleEvent(event);
}

}  // namespace

// ---- ring order, as seen from a view

TView* TView::NextView() const {
  return owner && this != owner->last ? next : nullptr;
}

TView* TView::PrevView() const {
  return owner && this != owner->First() ? Predecessor(this) : nullptr;
}

// Inside ExecView this is the view being run, whatever view asks; otherwise it is the nearest
// modal view at or above this one, or null.
TView* TView::TopView() {
  if (execTop) return execTop;
  TView* p = this;
  while (p && !(p->state & sfModal)) p = p->owner;
  return p;
}

void TView::PutInFrontOf(TView* target) {
  // A target equal to NextView() means the view is already in place. For the rearmost view
  // NextView() is null, so a null target changes nothing there either.
  if (!owner || target == this || target == NextView() || (target && target->owner != owner))
    return;
  TGroup* g = owner;
  RemoveView(g, this);
  InsertView(g, this, target);
  if (state & sfVisible) {
    TRect r = GetBounds();
    if (state & sfShadow) r.b = r.b + TPoint{2, 1};
    RedrawArea(g, r);
  }
  if (options & ofSelectable) g->ResetCurrent();
}

// ---- TGroup

TGroup::TGroup(const TRect& bounds) : TView(bounds) {
  options |= ofSelectable | ofBuffered;
  eventMask = 0xFFFF;
  clip = GetExtent();
}

TGroup::~TGroup() {
  // Subviews go without drawing: the whole group is going away.
  current = nullptr;
  while (last) {
    TView* p = First();
    RemoveView(this, p);
    // The view is out of the ring and without an owner before it is deleted, so its destructor
    // cannot reach this half-destroyed group through owner.
    p->owner = nullptr;
    delete p;
  }
}

TView* TGroup::First() const {
  return last ? last->next : nullptr;
}

void TGroup::Draw() {
  // Drawn from back to front, so that nearer views are written last.
  std::vector<TView*> views = FrontToBack(this);
  for (auto it = views.rbegin(); it != views.rend(); ++it)
    if (((*it)->state & sfVisible) && (*it)->Exposed()) (*it)->Draw();
}

void TGroup::Redraw() {
  DrawView();
}

void TGroup::HandleEvent(TEvent& event) {
  TView::HandleEvent(event);
  if (event.what == evNothing) return;
  if (event.what & focusedEvents) {
    FocusedEvent(event);
    return;
  }
  phase = TPhase::Focused;
  if (event.what & positionalEvents) {
    // The frontmost view under the mouse is the sole candidate: if it is disabled or does not take
    // the kind, the event is not offered to a view behind it.
    Deliver(FirstThat([&](TView* v) { return v->ContainsMouse(event); }), event);
    return;
  }
  // A handler may delete subviews or this group itself, so the loop runs over held views and tests
  // self before reading the group.
  const TViewRef self(this);
  for (const THeld& p : HeldFrontToBack(this)) {
    if (!self) return;
    if (StillChild(this, p)) Deliver(p.view, event);
    if (event.what == evNothing) return;
  }
}

// Offers the event to the preprocessing views, then to the current view, then to the
// postprocessing views, and stops once it is used or the group is gone. A current view that also
// has one of those options can get an unused event more than once; phase tells the passes apart.
void TGroup::FocusedEvent(TEvent& event) {
  const TViewRef self(this);
  const std::vector<THeld> views = HeldFrontToBack(this);
  auto pass = [&](TPhase which, uint16_t option) {
    phase = which;
    for (const THeld& p : views) {
      if (!self || event.what == evNothing) return false;
      if (StillChild(this, p) && (p.view->options & option)) Deliver(p.view, event);
    }
    return self && event.what != evNothing;
  };
  if (!pass(TPhase::PreProcess, ofPreProcess)) return;
  phase = TPhase::Focused;
  // current is read only now, so a change of focus during the first pass already counts.
  Deliver(current, event);
  if (!self || event.what == evNothing) return;
  pass(TPhase::PostProcess, ofPostProcess);
  if (self) phase = TPhase::Focused;
}

void TGroup::SetState(uint16_t aState, bool enable) {
  TView::SetState(aState, enable);
  // Activation and dragging reach all subviews, while focus goes to the current one alone. The
  // lock turns the subviews' redraws into a single one.
  if (aState & (sfActive | sfDragging)) {
    Lock();
    ForEach([&](TView* p) { p->SetState(aState, enable); });
    Unlock();
  }
  if ((aState & sfFocused) && current) current->SetState(sfFocused, enable);
}

bool TGroup::Valid(uint16_t command) {
  // Leaving the focus concerns the current view alone, and only if it asks to be validated. For
  // other commands the subviews are asked from the front until one refuses; those behind it are
  // not asked.
  if (command == cmReleasedFocus)
    return !current || !(current->options & ofValidate) || current->Valid(command);
  return FirstThat([&](TView* p) { return !p->Valid(command); }) == nullptr;
}

uint16_t TGroup::GetHelpCtx() {
  uint16_t h = current ? current->GetHelpCtx() : hcNoContext;
  return h != hcNoContext ? h : TView::GetHelpCtx();
}

void TGroup::ChangeBounds(const TRect& bounds) {
  const TPoint delta = {bounds.Width() - size.x, bounds.Height() - size.y};
  SetBounds(bounds);
  // A move without a change of size leaves the subviews' places within the group as they are, so
  // drawing is enough.
  if (delta == TPoint{0, 0}) {
    DrawView();
    return;
  }
  Lock();
  ForEach([&](TView* p) {
    TRect r;
    p->CalcBounds(r, delta);
    p->ChangeBounds(r);
  });
  Unlock();
}

// The inner loop runs until a handler sets endState through EndModal. If Valid then refuses,
// endState is reset and the loop goes on, so a command of 0 could not end it.
uint16_t TGroup::Execute() {
  const TViewRef self(this);
  do {
    endState = 0;
    do {
      TEvent event;
      GetEvent(event);
      HandleEvent(event);
      // The handler may have deleted this group, in which case endState can no longer be read and
      // the run counts as cancelled.
      if (!self) return cmCancel;
      if (event.what != evNothing) EventError(event);
    } while (endState == 0);
  } while (!Valid(endState));
  return endState;
}

void TGroup::EndModal(uint16_t command) {
  // A group that is not modal passes the command on through the base class instead of storing it
  // where no loop would look.
  if (state & sfModal)
    endState = command;
  else
    TView::EndModal(command);
}

size_t TGroup::DataSize() const {
  size_t n = 0;
  for (TView* p : FrontToBack(this)) n += p->DataSize();
  return n;
}

// Data goes in insertion order, from the rearmost view to the front.
void TGroup::SetData(const TDataField* rec) {
  std::vector<TView*> views = FrontToBack(this);
  for (auto it = views.rbegin(); it != views.rend(); ++it) {
    (*it)->SetData(rec);
    // Each view uses as many fields as its DataSize reports, so SetData, GetData and DataSize must
    // agree for every subview, or those after it read the wrong fields.
    rec += (*it)->DataSize();
  }
}

void TGroup::GetData(TDataField* rec) const {
  std::vector<TView*> views = FrontToBack(this);
  for (auto it = views.rbegin(); it != views.rend(); ++it) {
    (*it)->GetData(rec);
    rec += (*it)->DataSize();
  }
}

void TGroup::Awaken() {
  ForEach([](TView* p) { p->Awaken(); });
}

void TGroup::ResetCursor() {
  if (current)
    current->ResetCursor();
  else if (Screen)
    Screen->SetCursor(0, 0, false);
}

void TGroup::EventError(TEvent& event) {
  if (owner) owner->EventError(event);
}

void TGroup::Insert(TView* p) {
  // The newest view ends up in front. In an empty group First() is null and InsertView starts the
  // ring.
  InsertBefore(p, First());
}

void TGroup::InsertBefore(TView* p, TView* target) {
  // A view that already has an owner, or a target from another group, is ignored without notice.
  if (!p || p->owner || p == this || (target && target->owner != this)) return;
  if (p->options & ofCenterX) p->origin.x = (size.x - p->size.x) / 2;
  if (p->options & ofCenterY) p->origin.y = (size.y - p->size.y) / 2;
  const bool visible = p->state & sfVisible;
  // The view is linked in while hidden and shown afterwards, so Show works on a view that already
  // has its owner and place.
  p->state &= ~sfVisible;
  InsertView(this, p, target);
  if (visible) p->Show();
  if (state & sfActive) p->SetState(sfActive, true);
}

void TGroup::Remove(TView* p) {
  if (!p || p->owner != this) return;
  const bool visible = p->state & sfVisible;
  if (visible) p->Hide();
  if (current == p) SetCurrent(nullptr, normalSelect);
  RemoveView(this, p);
  p->owner = nullptr;
  // Hide cleared the flag; setting it again lets a later Insert show the view. The view is not
  // deleted here, so it passes to the caller.
  if (visible) p->state |= sfVisible;
  if (!current) ResetCurrent();
}

void TGroup::Destroy(TView* p) {
  if (!p || p->owner != this) return;
  Remove(p);
  delete p;
}

// Runs p as a modal view and afterwards restores the current view, the command set, p's options
// and the previous top view. A view without an owner is inserted for the run and removed again,
// but not deleted; one in another group is run by that group.
uint16_t TGroup::ExecView(TView* p) {
  if (!p) return cmCancel;
  if (p->owner && p->owner != this) return p->owner->ExecView(p);
  const uint16_t savedOptions = p->options;
  const bool inserted = !p->owner;
  const THeld savedCurrent = {current, TViewRef(current)};
  const TViewRef alive(p);
  // Kept so that runs can nest: when an inner one ends, the outer view is the top again.
  TView* savedTop = execTop;
  TCommandSet savedCommands;
  GetCommands(savedCommands);

  // While modal the view is not one the mouse or Tab can select among its siblings.
  p->options &= ~ofSelectable;
  p->SetState(sfModal, true);
  if (inserted) Insert(p);
  SetCurrent(p, normalSelect);
  execTop = p;
  // Run from a modal loop outside this group (an open menu's event fetch), p still takes every
  // event: it gets the focus this group lacks, and the modal views over it step aside meanwhile.
  const bool lentFocus = !p->GetState(sfFocused);
  std::vector<THeld> aside;
  if (lentFocus) {
    for (TView* v : ModalViewsOver(this, p)) aside.push_back({v, TViewRef(v)});
    for (const THeld& v : aside) v.view->Hide();
    p->SetState(sfFocused, true);
  }
  const uint16_t result = p->Execute();
  execTop = savedTop;

  // p may have been deleted while it ran. It is also removed only if it was inserted here and
  // still belongs to this group.
  if (alive) {
    if (lentFocus) p->SetState(sfFocused, false);
    if (inserted && p->owner == this) Remove(p);
    p->SetState(sfModal, false);
    p->options = savedOptions;
  }
  // Shown again in the reverse of the order in which they were hidden, leaving out any that died
  // meanwhile.
  for (auto it = aside.rbegin(); it != aside.rend(); ++it)
    if (it->ref) it->view->Show();
  // The earlier current view may have been deleted or moved away during the run; then a new one is
  // chosen unless a valid one is set.
  if (StillChild(this, savedCurrent))
    SetCurrent(savedCurrent.view, normalSelect);
  else if (!current || current->owner != this)
    ResetCurrent();
  // Commands enabled or disabled during the run do not outlast it.
  SetCommands(savedCommands);
  // What the view uncovered shows at once, even if the caller works on before the next event.
  if (Application) Application->Flush();
  return result;
}

// Follows the live links, so test must not change the ring. ForEach works on held views and allows
// its action to do so.
TView* TGroup::FirstThat(const std::function<bool(TView*)>& test) const {
  TView* p = First();
  if (!p) return nullptr;
  do {
    if (test(p)) return p;
    p = p->next;
  } while (p != First());
  return nullptr;
}

void TGroup::ForEach(const std::function<void(TView*)>& action) const {
  for (const THeld& p : HeldFrontToBack(this))
    if (StillChild(this, p)) action(p.view);
}

void TGroup::SelectNext(bool forwards) {
  const std::vector<TView*> views = FrontToBack(this);
  const int n = static_cast<int>(views.size());
  if (n == 0) return;
  const auto at = std::find(views.begin(), views.end(), current);
  // Without a current view the start lies just outside the list, so the first step lands on index
  // 0 or n - 1.
  int i = at != views.end() ? static_cast<int>(at - views.begin()) : (forwards ? -1 : n);
  for (int step = 0; step < n; ++step) {
    // In C++ the remainder of a negative number is negative: from 0 backwards with n 4, -1 % 4 is
    // -1, and adding 4 before the second remainder gives 3.
    i = ((forwards ? i + 1 : i - 1) % n + n) % n;
    TView* p = views[i];
    // Back at the current view after a full round: no other view can be selected, so nothing
    // changes.
    if (p == current) return;
    if ((p->state & (sfVisible | sfDisabled)) == sfVisible && (p->options & ofSelectable)) {
      p->Select();
      return;
    }
  }
}

// The old view loses the focus before the new one gets it. enterSelect leaves the old view
// selected and leaveSelect leaves the new one unselected. The lock delays drawing until both have
// changed.
void TGroup::SetCurrent(TView* p, int mode) {
  if (current == p) return;
  Lock();
  TView* old = current;
  if (old && (state & sfFocused)) old->SetState(sfFocused, false);
  if (old && mode != enterSelect) old->SetState(sfSelected, false);
  current = p;
  if (p && mode != leaveSelect) p->SetState(sfSelected, true);
  if (p && (state & sfFocused)) p->SetState(sfFocused, true);
  Unlock();
}

void TGroup::ResetCurrent() {
  // Picks the frontmost view that is visible, enabled and selectable. If there is none, the group
  // is left without a current view.
  SetCurrent(FirstThat([](TView* p) {
               return (p->state & (sfVisible | sfDisabled)) == sfVisible &&
                      (p->options & ofSelectable);
             }),
             normalSelect);
}

// Counts from 1 at the front. IndexOf is its reverse and gives 0 for a view that is not here,
// which At answers with null.
TView* TGroup::At(int index) const {
  const std::vector<TView*> views = FrontToBack(this);
  return index >= 1 && index <= static_cast<int>(views.size()) ? views[index - 1] : nullptr;
}

int TGroup::IndexOf(TView* p) const {
  const std::vector<TView*> views = FrontToBack(this);
  const auto at = std::find(views.begin(), views.end(), p);
  return at == views.end() ? 0 : static_cast<int>(at - views.begin()) + 1;
}

void TGroup::Lock() {
  ++lockFlag;
}

void TGroup::Unlock() {
  // Locks nest, and the outermost Unlock draws the group once. An Unlock without a matching Lock
  // does nothing.
  if (lockFlag > 0 && --lockFlag == 0) DrawView();
}
