#pragma once
// How far a stability figure can be trusted: the power-law noise at each τ, the equivalent
// degrees of freedom of each estimator under that noise, and the χ² interval they give.
//
// Noise: S_y(f) ∝ f^α, α = 2 white phase, 1 flicker phase, 0 white frequency, −1 flicker
// frequency, −2 random-walk frequency. It is told from the frequency averaged over m slots
// end to end: by the lag-1 autocorrelation (Riley and Greenhall 2004) where there are enough
// averages, else by Barnes' B1 ratio (with the modified-to-Allan ratio to part the two phase
// noises). The edf are Greenhall's (Greenhall and Riley 2003) for the overlapping Allan,
// modified Allan and Hadamard variances, the phase of the unmodified ones taken as sampled at
// the slots' edges under frequency noise (a counter's frequency readings are its exact
// differences); the total variance's is NIST SP 1065's b·(T/τ) − c.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <tuple>
#include <vector>

namespace readings {

enum class NoiseMethod {
  kNone,  // too few averages, or all alike: white frequency taken
  kLag1,  // lag-1 autocorrelation
  kB1,    // Barnes' B1 ratio
};

struct NoiseEstimate {
  int alpha = 0;
  NoiseMethod method = NoiseMethod::kNone;
};

// Averages of the frequency over m slots, one after another within each run without a gap;
// a run starts at each entry of `starts` (the first 0), and no pair spans two runs.
struct AverageRuns {
  std::vector<double> values;
  std::vector<size_t> starts;
};

// The least number of averages for the lag-1 autocorrelation; fewer take B1.
constexpr size_t kLag1Least = 30;

// The noise at τ = m τ0. `modifiedRatio` is Mod σ²(τ) ÷ σ²(τ) where known (< 0 where not):
// B1 alone cannot tell white from flicker phase noise.
NoiseEstimate IdentifyNoise(const AverageRuns& averages, int64_t m, double modifiedRatio = -1);

// Greenhall's edf of a variance made from differences of order `d` (2 Allan, 3 Hadamard) of
// `n` phase samples at τ = m τ0: `modified` with the phase averaged over τ, `overlapping` with
// a term at every slot. 0 where the samples give no term.
double GreenhallEdf(int alpha, int d, int64_t m, bool modified, bool overlapping, int64_t n);

// An overlapping figure's edf to be taken: GreenhallEdf(alpha, d, m, modified, true, n).
struct EdfRequest {
  int alpha = 0, d = 2;
  int64_t m = 1;
  bool modified = false;
  int64_t n = 0;
};

// The covariances that some edfs take thousands of logarithms for, worked out ahead on
// threads; an edf given them comes out as without.
class EdfTables {
 public:
  void Prepare(std::span<const EdfRequest> requests, int threads);
  // Prepare in steps, for work beside other work: the tables' parts, then each part on any
  // thread, all of them before any Find.
  void Plan(std::span<const EdfRequest> requests);
  size_t Parts() const { return parts_.size(); }
  void Part(size_t k);
  // The table of lags 0 .. j at least, or null.
  const std::vector<long double>* Find(int64_t s, int64_t f, int alpha, int d, int64_t j) const;

 private:
  struct TablePart {
    std::vector<long double>* z;
    std::tuple<int64_t, int64_t, int, int> key;
    int64_t from, to;
  };
  std::map<std::tuple<int64_t, int64_t, int, int>, std::vector<long double>> tables_;
  std::vector<TablePart> parts_;
};

double GreenhallEdf(int alpha, int d, int64_t m, bool modified, bool overlapping, int64_t n,
                    const EdfTables* tables);

// The edf of each figure at τ = m τ0 from `n` phase samples (readings + 1).
double AllanEdf(int alpha, int64_t m, int64_t n, const EdfTables* tables = nullptr);
// MDEV, and TDEV with it.
double ModifiedEdf(int alpha, int64_t m, int64_t n, const EdfTables* tables = nullptr);
double HadamardEdf(int alpha, int64_t m, int64_t n, const EdfTables* tables = nullptr);
// The total deviation's: b·(T/τ) − c for the frequency noises; for the phase noises, which
// the table leaves out, the overlapping Allan deviation's.
double TotalEdf(int alpha, int64_t m, int64_t n, const EdfTables* tables = nullptr);

struct Interval {
  double lo = 0, hi = 0;
  bool known = false;  // false without edf or with a confidence outside (0, 1)
};

// The interval about `sigma` that holds the true deviation with probability `confidence`,
// from χ² with `edf` degrees of freedom: σ·√(edf ÷ χ²(1 − (1 − P)/2)) to σ·√(edf ÷ χ²((1 − P)/2)).
Interval ChiSquaredInterval(double sigma, double edf, double confidence);

}  // namespace readings
