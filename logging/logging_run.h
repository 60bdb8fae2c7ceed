#pragma once
// The logging run: the sampling clock that the application's idle time drives, the sample
// buffer and its flushes into the measurement file, and the preparation of that file.
//
// Buffered readings are written whenever a run ends (its end, a failed read, a new start, the
// end of the program, also by SIGINT, SIGTERM or SIGHUP) and when another output file is chosen
// (or the choice cancelled), and a full buffer is flushed at once;
// readings that a failed write could not place stay buffered for the next one. For the
// signal-time clean-up the buffer is also kept as the very bytes it will be written as.
#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "logging/logging_state.h"
#include "platform/services.h"

namespace logging {

// What the file dialog hands back when it was cancelled.
constexpr std::string_view noFileChosen = "*.mer";

// Obtains the counter's current reading; empty when none could be had.
using ReadingSource = std::function<void(std::string& value)>;

// What the run reports to the application while it works on its own, from idle time.
class LoggingSink {
 public:
  virtual ~LoggingSink() = default;
  virtual void ReadingFailed() = 0;                  // the link-error notice
  virtual void FileFailed(const FileResult& r) = 0;  // the file-access notice
  virtual void MeasuringChanged(bool measuring) = 0;
  // A reading went into the buffer; `taken` is the clock reading that made it due, `line` what
  // the file will get for it.
  virtual void SampleTaken(const platform::DateTime& /*taken*/, std::string_view /*line*/) {}
  // Its line is in the file (with no file: it was taken), in the order taken; only now may it be
  // shown or passed on.
  virtual void SampleWritten(std::string_view /*line*/) {}
};

// Told of each reading once its line is in the file (or, with no file, once it is taken), in
// the order taken: the one place where a reading counts as written, for whoever passes the
// readings on.
class ReadingObserver {
 public:
  virtual ~ReadingObserver() = default;
  // `taken`: the clock reading that made the sample due; `value`: the value text as written.
  virtual void ReadingWritten(const platform::DateTime& taken, std::string_view value) = 0;
};

// How a run of citac log differs from the program's own.
struct RunManner {
  bool writeEach = false;      // every reading to the file at once, not in groups of IntervalSec
  bool keepOnFailure = false;  // a failed reading is reported and skipped; the run goes on
  bool noFile = false;         // readings go nowhere but to the sink and the observer
  StampStyle stampStyle = StampStyle::TimeOfDay;  // the form of the stamps StampTimes asks for
};

enum class StartResult {
  Started,
  BadInterval,  // nothing changed: the interval-error notice, the setup again
  FileFailed,   // an earlier run's readings could not be written; they are kept, nothing started
};

enum class OutputStep {
  Ready,         // a new file, created empty; OutputReady set
  AskOverwrite,  // the file exists: the overwrite question, then RewriteOutput or ContinueOutput;
                 // OutputFile still names the earlier file until then
  NotChosen,     // the dialog was cancelled: the no-output notice; OutputReady cleared
  Failed,        // the file cannot be used: the file-access notice; OutputReady cleared
};

class LoggingRun {
 public:
  // The latest run built is the one that the end of the program writes out.
  LoggingRun(LoggingState& state, platform::Clock& clock, ReadingSource source, LoggingSink& sink);
  ~LoggingRun();  // writes the readings still buffered
  LoggingRun(const LoggingRun&) = delete;
  LoggingRun& operator=(const LoggingRun&) = delete;

  void SetManner(const RunManner& manner) { manner_ = manner; }
  void SetObserver(ReadingObserver* observer) { observer_ = observer; }

  // The output file. OpenOutput prepares the name the file dialog gave and decides the next
  // step; result carries the reason of a failure. OutputFile is bound only to a file made
  // ready (created, or an existing one once the operator's answer for it came): a cancelled,
  // failed or declined choice never takes the place of the earlier one, so a run that goes on
  // keeps its file. The readings buffered until the choice are written first.
  OutputStep OpenOutput(std::string_view name, FileResult& result);
  // The answers for an existing file `name`: empty it ("from the beginning") or keep it for
  // appending ("from the current position"), bound when that worked; OutputReady := it worked.
  FileResult RewriteOutput(std::string_view name);
  FileResult ContinueOutput(std::string_view name);

  // A start from the setup with the converted interval. IntervalSec and StampTimes change
  // only when it starts; an earlier run's buffered readings are written first (`failure`, where
  // given, gets why that failed).
  StartResult StartRun(int16_t interval, bool stamps, FileResult* failure = nullptr);
  // The run ends (the monitor's button, the end of the program) and its buffered readings are
  // written; nothing is done when nothing is buffered.
  FileResult EndRun();

  // Idle work: counts changes of the seconds field, a sample every IntervalSec of them.
  void SampleTick();
  void TakeSample();
  // Writes the buffered readings; they stay buffered when they could not be written.
  FileResult FlushSamples();

  // While a run is on, how far the next second of the clock's last reading is, so that the
  // idle wait can end in time for it; -1 when no run is on.
  int MsUntilNextSecond() const;
  // The same from a fresh reading of the clock, to the millisecond: a wait computed before a
  // reading's exchange would end that exchange late.
  int MsUntilNextSecondNow();

  // The clean-up that the program's end runs, also from a signal handler: writes what the
  // latest run has buffered, with async-signal-safe calls only.
  static void WritePendingAtExit();

 private:
  // Prepares the file `name` with `make`; OutputFile is bound to it only when that worked, the
  // readings buffered for another file written there first. OutputReady := it worked.
  FileResult Prepare(std::string_view name, FileResult (MeasurementFile::*make)());
  bool BufferFull() const;
  void Stop();
  bool FlushOrStop();

  LoggingState& s_;
  platform::Clock& clock_;
  ReadingSource source_;
  LoggingSink& sink_;
  RunManner manner_;
  ReadingObserver* observer_ = nullptr;
  platform::DateTime lastReading_{};  // the clock reading of the sampling clock's last look
  // The buffered readings' times and where their lines end in pending_, for the observer and the
  // sink once they are written.
  std::array<platform::DateTime, sampleSlots> takenAt_{};
  std::array<size_t, sampleSlots> lineEnds_{};
  // The buffered readings as their lines, for the signal handler; changed with the end signals
  // held back.
  std::array<char, sampleSlots * maxLineLength> pending_{};
  std::atomic<size_t> pendingBytes_{0};
};

}  // namespace logging
