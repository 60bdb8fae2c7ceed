/*
 * Asks what to do with an existing output file and hands the choice to the logging control. The
 * buttons only raise commands; HandleEvent turns one of them into a single answer and closes the
 * dialog, with Storno closing it without an answer.
 */
#include "logging/overwrite_dialog.h"

#include "logging/logging_commands.h"
#include "logging/logging_control.h"
#include "ui/controls.h"

namespace logging {

TOverwriteDialog::TOverwriteDialog(const TRect& bounds, const FileQuestion& question,
                                   std::string path, LoggingControl& control)
    : TDialog(bounds, question.title), path_(std::move(path)), control_(control) {
  Insert(new TLabel(TRect(3, 2, 48, 3), question.lines[0], nullptr));
  Insert(new TLabel(TRect(5, 3, 38, 4), question.lines[1], nullptr));
  Insert(new TButton(TRect(7, 5, 42, 7), "Data ukladat od zacatku souboru", cmRewrite, bfNormal));
  Insert(new TButton(TRect(3, 7, 47, 9), "Pokracovat v ukladani od aktualni pozice", cmAppend,
                     bfNormal));
  Insert(new TButton(TRect(20, 9, 30, 11), "Storno", cmCancel, bfNormal));
  SelectNext(false);
}

void TOverwriteDialog::HandleEvent(TEvent& event) {
  // The base handler may destroy this dialog, so self is tested before any member is touched.
  const TViewRef self(this);
  TDialog::HandleEvent(event);
  if (!self || event.what != evCommand) return;
  const uint16_t command = event.message.command;
  // Other commands stay uncleared for whoever handles them next.
  if (command != cmRewrite && command != cmAppend && command != cmCancel) return;
  ClearEvent(event);
  // Closing destroys the dialog: what the answer needs is taken first.
  LoggingControl& control = control_;
  const std::string path = path_;
  Close();
  // The flag is true for cmRewrite and false for cmAppend.
  if (command != cmCancel) control.AnswerOverwrite(path, command == cmRewrite);
}

}  // namespace logging
