#pragma once
// The statistics of a log as frequency-stability work reports them, read in one pass and held
// compactly (a mantissa and a time step a reading while reading, the phase and its running sum
// afterwards), so that a file of ten million readings costs no more than 16 bytes a reading.
//
// The readings sit on a grid: with stamps, the stamps' most common step; without, one line a
// slot. A slot with no reading is a gap, and every figure leaves out the terms that touch one.
// A stamp that goes back (other than past midnight for H:MM:SS stamps) splits the file into
// stretches; the figures are those of the longest. A stamp equal to the one before is a
// repeat: its reading shares the slot, and no term spans the two. Stamps that repeat or skip
// as those of a sampler a little off their step do put the readings in their order instead,
// a slot each, τ0 their mean step.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "readings/data_lines.h"
#include "readings/growing_array.h"
#include "readings/progress.h"
#include "readings/stability_bounds.h"
#include "readings/stamp_grid.h"
#include "readings/text_file.h"

namespace readings {

// What the readings are: the fractional frequency y the figures are of.
enum class InputKind {
  kFrequency,   // y = reading ÷ mean − 1
  kNominal,     // y = reading ÷ nominal − 1
  kFractional,  // y = reading
  kPhase,       // readings are the time error x in seconds; y_i = (x_{i+1} − x_i) ÷ τ0
};

// The τ of the figures.
enum class TauChoice {
  kOctave,  // 1, 2, 4, … τ0 while a third of the stretch allows
  kDecade,  // 1, 10, 100, … τ0 likewise
  kAll,     // every factor to kEveryFactorUpTo, then kFactorsADecade a decade, while a term is left
  kList,    // `tauList`
};
constexpr int64_t kEveryFactorUpTo = 100;
constexpr int kFactorsADecade = 100;

struct StatsOptions {
  double tau0 = 0;  // seconds a slot; 0: the stamps' step
  GridChoice grid = GridChoice::kAuto;
  InputKind input = InputKind::kFrequency;
  long double nominal = 0;  // Hz, for kNominal
  TauChoice taus = TauChoice::kOctave;
  std::vector<double> tauList;         // seconds (slots when τ0 is unknown), each above 0
  bool bridgeGaps = false;             // missing slots taken at the stretch's mean frequency
  double confidence = 0.683;           // of the intervals
  bool hadamard = true, total = true;  // HDEV and TOTDEV (ADEV, MDEV and TDEV always)
  bool timeError = true;               // MTIE and TIE rms (they need τ0)
  bool stability = true;               // ADEV, MDEV and the rest; off, only the plain figures
  int threads = 0;                // readers of a large file; 0: as the machine has cores, up to 16
  int64_t readerBytes = 1 << 19;  // the least part of a file read on its own
  int64_t readerLines = 1 << 15;  // the least part of a window's lines read on its own
  Progress* progress = nullptr;   // AnalyzeFile: told the bytes of the file read so far
};

struct Gap {
  int64_t line;     // the line of the reading after the gap
  int64_t missing;  // slots with no reading
};

// A figure's χ² interval at the report's confidence, from its edf under the noise found.
struct FigureBounds {
  double edf = 0;  // 0: unknown
  long double lo = 0, hi = 0;
  bool known = false;
};

struct StabilityPoint {
  int64_t factor;  // τ ÷ τ0
  double tau;      // seconds, or slots when τ0 is unknown
  int alpha = 0;   // the power-law noise, S_y ∝ f^α
  NoiseMethod noise = NoiseMethod::kNone;
  // Each figure 0 with no terms.
  long double adev = 0;  // overlapping Allan deviation
  int64_t adevTerms = 0;
  FigureBounds adevBounds;
  long double mdev = 0;  // modified Allan deviation
  int64_t mdevTerms = 0;
  FigureBounds mdevBounds;
  long double tdev = 0;  // time deviation, seconds; of the mdev terms
  FigureBounds tdevBounds;
  long double hdev = 0;  // overlapping Hadamard deviation
  int64_t hdevTerms = 0;
  FigureBounds hdevBounds;
  long double totdev = 0;  // total deviation
  int64_t totdevTerms = 0;
  FigureBounds totdevBounds;
  // The time-error figures, seconds, over the windows of m + 1 phase samples within a run;
  // no interval. Both 0 with no windows or where they were left out.
  long double mtie = 0;        // maximum time interval error: the largest max − min of a window
  long double tieRms = 0;      // rms of x(t + τ) − x(t) over the windows
  int64_t timeErrorTerms = 0;  // the windows
};

struct StretchInfo {
  int64_t firstLine = 0, lastLine = 0, readings = 0;
};

struct StatsReport {
  // The whole file.
  int64_t lines = 0, blanks = 0, skipped = 0, firstSkippedLine = 0, readings = 0;
  int64_t badStamps = 0, firstBadStampLine = 0;  // of a date that does not exist; skipped too
  int64_t stampedLines = 0;
  std::string firstStamp, lastStamp;  // as ISO writes them when the file has ISO stamps
  int64_t firstStampLine = 0, lastStampLine = 0;
  bool iso = false;
  // Memory ran out: the report holds no more than the lines read and what the file needs.
  bool memoryShort = false;
  int64_t neededBytes = 0;

  // The stretches; the figures below are of `stretches[chosen]`.
  std::vector<StretchInfo> stretches;
  size_t chosen = 0;
  int64_t count = 0;  // readings of the chosen stretch

  bool timeGrid = false;    // the slots are the stamps' step (else lines)
  int64_t stepSeconds = 0;  // the stamps' most common step
  bool sampler = false;     // the stamps repeat or skip as a sampler off their step does
  bool linesAsked = false;  // a line a slot because the options said so
  double meanStep = 0;      // seconds from the first stamp to the last a reading; 0: unknown
  double tau0 = 0;          // seconds a slot; 0: unknown
  int64_t gaps = 0, missing = 0;
  int64_t repeats = 0, firstRepeatLine = 0;  // readings on a slot that holds one already
  Gap longestGap{0, 0};
  std::vector<Gap> firstGaps;  // the first few

  long double mean = 0, deviation = 0;
  bool meanInRange = true, deviationInRange = true;
  std::string minText, maxText;
  int64_t minLine = 0, maxLine = 0;
  int decimals = 0, digits = 0;
  bool exponent = false;
  bool driftKnown = false;
  long double driftPerDay = 0;   // fractional, from the least-squares line
  long double driftPerSlot = 0;  // fractional, when τ0 is unknown

  std::vector<StabilityPoint> points;
  std::string noTable;      // why `points` is empty when the figures were asked for
  std::string noTimeError;  // why MTIE and TIE rms were left out of `points` where asked
  InputKind input = InputKind::kFrequency;
  long double nominal = 0;
  bool bridged = false;       // the gaps were bridged
  std::string notBridged;     // why they were not, where asked
  double confidence = 0.683;  // of the intervals
  int64_t tausBelowTau0 = 0;  // of --taus LIST, rounded to no slot and left out
  int64_t tausBeyond = 0;     // of --taus LIST, too long for any term and left out

  int64_t cutLines = 0;                // lines longer than 255 characters, read as their first 255
  std::vector<int64_t> firstCutLines;  // the first few
  bool sameReadings = false;           // every reading of the stretch written alike
};

constexpr size_t kGapsListed = 5;

// The readings of one stretch of text, as one reader takes them; see the .cpp.
class ReadingChunk;

// Collects the lines of a text, in order, and works out the report.
class StatsCollector {
 public:
  StatsCollector();
  ~StatsCollector();
  StatsCollector(const StatsCollector&) = delete;
  StatsCollector& operator=(const StatsCollector&) = delete;

  void Add(std::string_view line);
  StatsReport Finish(const StatsOptions& options);

 private:
  friend ReadResult AnalyzeSource(const ChunkSource&, const StatsOptions&, StatsReport&);
  friend ReadResult AnalyzeFile(const std::string&, const StatsOptions&, StatsReport&);
  friend struct ChunksOf;
  friend StatsReport AnalyzeLines(const TDataLines&, const StatsOptions&);
  std::vector<ReadingChunk*> chunks_;
};

// Reads the file (several readers at once where it is large) and reports on it.
ReadResult AnalyzeFile(const std::string& path, const StatsOptions& options, StatsReport& report);
// The same for any text source (standard input), read by one reader.
ReadResult AnalyzeSource(const ChunkSource& source, const StatsOptions& options,
                         StatsReport& report);

// For a program that ends once its reports are out (citac stats): the mapping that held a
// large file's readings is then given back as the next file is read, the last file's by the
// program's exit, which takes it back at once where unmapping it costs a millisecond for every
// million readings.
void LeaveReadingsToExit();
// Gives back at once what LeaveReadingsToExit left, before other work that takes memory (the
// next text, a picture of the figures).
void GiveBackReadingsLeft();

// The same for the lines a viewer holds (each cut at 255 characters, as it shows them),
// several readers at once where there are many.
StatsReport AnalyzeLines(const TDataLines& lines, const StatsOptions& options);

// The time as H:MM:SS, or with a date and offset as ISO writes it.
std::string FormatIsoStamp(int64_t epoch, int offsetSeconds);

}  // namespace readings
