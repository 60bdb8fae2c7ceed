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
    // The readings taken so far go to the file they were taken for; a run that goes on keeps
    // writing there, only the next start asks for a file.
    FlushSamples();
    s_.OutputReady = false;
    return OutputStep::NotChosen;
  }
  MeasurementFile chosen;
  chosen.Bind(name);
  const Presence presence = chosen.Test(&result.error);
  if (presence == Presence::Present) return OutputStep::AskOverwrite;
  if (presence == Presence::Missing) {
    result = Prepare(name, &MeasurementFile::Create);
  } else {
    FlushSamples();
    s_.OutputReady = false;
  }
  return s_.OutputReady ? OutputStep::Ready : OutputStep::Failed;
}

FileResult LoggingRun::RewriteOutput(std::string_view name) {
  return Prepare(name, &MeasurementFile::Rewrite);
}

FileResult LoggingRun::ContinueOutput(std::string_view name) {
  return Prepare(name, &MeasurementFile::Continue);
}

StartResult LoggingRun::StartRun(int16_t interval, bool stamps, FileResult* failure) {
  if (!IntervalValid(interval)) return StartResult::BadInterval;
  if (pendingBytes_.load() != 0) {
    const FileResult r = FlushSamples();
    if (!r.ok()) {
      Stop();
      if (failure) *failure = r;
      return StartResult::FileFailed;
    }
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
  std::string_view line;
  {
    // An end signal waits until the exchange (it is bounded) is through and its reading is in
    // the buffer, so that the end of the program writes it with the others.
    platform::DeferEndSignals defer;
    source_(value);
    if (!value.empty()) {
      const uint16_t i = s_.SampleCount;
      s_.SampleValues[i] = value.substr(0, valueLength);
      if (s_.StampTimes) s_.SampleStamps[i] = stamp;
      takenAt_[i] = taken;
      size_t at = pendingBytes_.load();
      const StampStyle style = s_.StampTimes ? manner_.stampStyle : StampStyle::None;
      line = {&pending_[at], FormatLine(&pending_[at], style, taken, value)};
      lineEnds_[i] = at + line.size();
      pendingBytes_.store(at + line.size());
      s_.SampleCount = static_cast<uint16_t>(i + 1);
    }
  }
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
  sink_.SampleTaken(taken, line);
  // The sink shows it only once it is written: whoever has seen a reading may count on it being
  // in the file.
  if (manner_.writeEach || s_.SampleCount == s_.IntervalSec || BufferFull()) FlushOrStop();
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
    for (uint16_t i = 0; i < written; ++i) {
      const size_t begin = i == 0 ? 0 : lineEnds_[i - 1];
      sink_.SampleWritten({&pending_[begin], lineEnds_[i] - begin});
      if (observer_) observer_->ReadingWritten(takenAt_[i], s_.SampleValues[i]);
    }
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

FileResult LoggingRun::Prepare(std::string_view name, FileResult (MeasurementFile::*make)()) {
  if (name == s_.OutputFile.Name()) {
    // The file the run writes already: its lock is this run's own.
    const FileResult r = (s_.OutputFile.*make)();
    s_.OutputReady = r.ok();
    return r;
  }
  // The buffered readings belong to the file they were taken for; should they fail there,
  // they stay buffered for the next flush.
  FlushSamples();
  MeasurementFile chosen;
  chosen.Bind(name);
  const FileResult r = (chosen.*make)();
  // Only a file made ready, with its lock, takes the place of the one a run writes to.
  if (r.ok()) s_.OutputFile = std::move(chosen);
  s_.OutputReady = r.ok();
  return r;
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
