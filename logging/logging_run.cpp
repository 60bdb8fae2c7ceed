#include "logging/logging_run.h"

#include "logging/interval.h"
#include "platform/exit_guard.h"

namespace logging {
namespace {

std::atomic<LoggingRun*> armed{nullptr};
static_assert(std::atomic<size_t>::is_always_lock_free &&
                  std::atomic<LoggingRun*>::is_always_lock_free,
              "the signal handler reads them");

}  // namespace

LoggingRun::LoggingRun(LoggingState& state, platform::Clock& clock, ReadingSource source,
                       LoggingSink& sink)
    : s_(state), clock_(clock), source_(std::move(source)), sink_(sink) {
  static std::atomic<bool> registered{false};
  if (!registered.exchange(true)) platform::AtExit(WritePendingAtExit);
  armed.store(this);
}

LoggingRun::~LoggingRun() {
  platform::DeferEndSignals defer;
  // Nobody is left to be told of a failure: the program is ending.
  FlushSamples();
  LoggingRun* self = this;
  armed.compare_exchange_strong(self, nullptr);
}

OutputStep LoggingRun::OpenOutput(std::string_view name, FileResult& result) {
  result = {};
  if (name == noFileChosen) {
    Rebind(name);
    s_.OutputReady = false;
    return OutputStep::NotChosen;
  }
  MeasurementFile chosen;
  chosen.Bind(name);
  const Presence presence = chosen.Test(&result.error);
  if (presence == Presence::Present) return OutputStep::AskOverwrite;
  Rebind(name);
  if (presence == Presence::Missing) result = s_.OutputFile.Create();
  s_.OutputReady = result.ok();
  return s_.OutputReady ? OutputStep::Ready : OutputStep::Failed;
}

FileResult LoggingRun::RewriteOutput(std::string_view name) {
  Rebind(name);
  FileResult r = s_.OutputFile.Rewrite();
  s_.OutputReady = r.ok();
  return r;
}

FileResult LoggingRun::ContinueOutput(std::string_view name) {
  Rebind(name);
  FileResult r = s_.OutputFile.Continue();
  s_.OutputReady = r.ok();
  return r;
}

StartResult LoggingRun::StartRun(int16_t interval, bool stamps) {
  if (!IntervalValid(interval)) return StartResult::BadInterval;
  if (pendingBytes_.load() != 0 && !FlushSamples().ok()) {
    Stop();
    return StartResult::FileFailed;
  }
  s_.IntervalSec = interval;
  s_.StampTimes = stamps;
  lastReading_ = clock_.GetDateTime();
  s_.ClockReading = lastReading_.time;
  s_.LastSecond = s_.ClockReading.second;
  s_.TickCount = 0;
  s_.SampleCount = 0;
  s_.Measuring = true;
  sink_.MeasuringChanged(true);
  return StartResult::Started;
}

FileResult LoggingRun::EndRun() {
  Stop();
  return FlushSamples();
}

void LoggingRun::SampleTick() {
  if (!s_.Measuring) return;
  lastReading_ = clock_.GetDateTime();
  s_.ClockReading = lastReading_.time;
  if (s_.ClockReading.second == s_.LastSecond) return;
  s_.LastSecond = s_.ClockReading.second;
  ++s_.TickCount;
  if (s_.TickCount == s_.IntervalSec) {
    TakeSample();
    s_.TickCount = 0;
  }
}

void LoggingRun::TakeSample() {
  // Only a flush that failed can leave the buffer full, and that ended the run.
  if (BufferFull() && !FlushOrStop()) return;
  // The stamp is the time the sample fell due, not the time the counter answered.
  const Stamp stamp = {s_.ClockReading.hour, s_.ClockReading.minute, s_.ClockReading.second};
  const platform::DateTime taken = lastReading_;
  std::string value;
  source_(value);
  if (value.empty() && manner_.keepOnFailure) {
    sink_.ReadingFailed();
    return;
  }
  if (value.empty()) {
    Stop();
    FileResult written = FlushSamples();
    sink_.ReadingFailed();
    if (!written.ok()) sink_.FileFailed(written);
    return;
  }
  std::string_view line;
  {
    platform::DeferEndSignals defer;
    const uint16_t i = s_.SampleCount;
    s_.SampleValues[i] = value.substr(0, valueLength);
    if (s_.StampTimes) s_.SampleStamps[i] = stamp;
    takenAt_[i] = taken;
    size_t at = pendingBytes_.load();
    const StampStyle style = s_.StampTimes ? manner_.stampStyle : StampStyle::None;
    line = {&pending_[at], FormatLine(&pending_[at], style, taken, value)};
    pendingBytes_.store(at + line.size());
    s_.SampleCount = static_cast<uint16_t>(i + 1);
  }
  // Written before it is shown: whoever has seen a reading may count on it being in the file.
  const std::string shown(line);
  const bool flush = manner_.writeEach || s_.SampleCount == s_.IntervalSec || BufferFull();
  if (manner_.writeEach) FlushOrStop();
  sink_.SampleTaken(shown);
  if (flush && !manner_.writeEach) FlushOrStop();
}

FileResult LoggingRun::FlushSamples() {
  // A signal meanwhile waits until the buffer and the file agree again, so that it neither
  // writes the lines a second time nor misses them.
  platform::DeferEndSignals defer;
  const size_t n = pendingBytes_.load();
  if (n == 0) {
    s_.SampleCount = 0;
    return {};
  }
  FileResult r;
  if (!manner_.noFile) r = s_.OutputFile.Append(pending_.data(), n, true);
  if (manner_.noFile || r.written) {
    const uint16_t written = s_.SampleCount;
    pendingBytes_.store(0);
    s_.SampleCount = 0;
    if (observer_)
      for (uint16_t i = 0; i < written; ++i)
        observer_->ReadingWritten(takenAt_[i], s_.SampleValues[i]);
  }
  return r;
}

int LoggingRun::MsUntilNextSecond() const {
  if (!s_.Measuring) return -1;
  return (100 - s_.ClockReading.hundredths % 100) * 10;
}

int LoggingRun::MsUntilNextSecondNow() {
  if (!s_.Measuring) return -1;
  return 1000 - clock_.GetDateTime().millisecond % 1000;
}

void LoggingRun::WritePendingAtExit() {
  LoggingRun* run = armed.load();
  if (!run) return;
  const size_t n = run->pendingBytes_.load();
  if (n == 0 || run->manner_.noFile) return;
  run->s_.OutputFile.Append(run->pending_.data(), n, false);
  run->pendingBytes_.store(0);
}

void LoggingRun::Rebind(std::string_view name) {
  // The buffered readings belong to the file they were taken for; should it fail, they stay
  // buffered and go to the new one.
  if (name != s_.OutputFile.Name()) FlushSamples();
  s_.OutputFile.Bind(name);
}

bool LoggingRun::BufferFull() const {
  return s_.SampleCount >= sampleSlots || pendingBytes_.load() > pending_.size() - maxLineLength;
}

void LoggingRun::Stop() {
  if (!s_.Measuring) return;
  s_.Measuring = false;
  sink_.MeasuringChanged(false);
}

bool LoggingRun::FlushOrStop() {
  FileResult r = FlushSamples();
  if (r.ok()) return true;
  Stop();
  sink_.FileFailed(r);
  return false;
}

}  // namespace logging
