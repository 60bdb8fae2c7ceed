#pragma once
// The help window: one topic of a help file at a time, with its cross references to follow.
#include <cstdint>
#include <memory>

#include "ui/help_file.h"
#include "ui/scroller.h"
#include "ui/window.h"

constexpr int helpWindowWidth = 50;
constexpr int helpWindowHeight = 18;

// The text of a topic, wrapped to the view less a blank column on each side. Tab and Shift+Tab
// select the next and the previous cross reference, Enter follows the selected one, a click on a
// reference follows it. Owns the help file it reads the topics from.
class THelpViewer : public TScroller {
 public:
  THelpViewer(const TRect& bounds, TScrollBar* hScrollBar, TScrollBar* vScrollBar,
              std::unique_ptr<THelpFile> file, uint16_t context);

  void ChangeBounds(const TRect& bounds) override;
  void Draw() override;
  // Colour 1 text, 2 cross reference, 3 the selected cross reference (the window's 6 to 8).
  const TPalette& GetPalette() const override;
  void HandleEvent(TEvent& event) override;

  // Shows the topic of `context` from its start, its first cross reference selected.
  void SwitchToTopic(uint16_t context);
  const THelpTopic& Topic() const { return *topic_; }
  const THelpLayout& Layout() const { return *layout_; }
  // The selected cross reference's index in the topic; -1 when the topic has none.
  int Selected() const { return selected_; }

  std::unique_ptr<THelpFile> file;

 private:
  void LayOut();
  void Select(int ref);
  void MakeSelectedVisible();
  // The cross reference under a point of the view; -1 when none.
  int RefAtView(TPoint local) const;

  std::unique_ptr<THelpTopic> topic_;
  std::unique_ptr<THelpLayout> layout_;
  int selected_ = -1;
};

// 50 by 18 cells (less on a smaller screen), centred in its owner, titled "Help", without a number,
// with both scroll bars. Esc or the close icon closes it: a modal one ends with cmCancel. Its
// colours are the application's entries 128 to 135: frame passive, active, icons; scroll bar page,
// controls; text, cross reference, selected cross reference.
class THelpWindow : public TWindow {
 public:
  THelpWindow(std::unique_ptr<THelpFile> file, uint16_t context);

  void HandleEvent(TEvent& event) override;
  const TPalette& GetPalette() const override;

  THelpViewer* viewer;
};
