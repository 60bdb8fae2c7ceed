#include "readings/time_error.h"

#include <thread>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace readings {

const char* TimeErrorText(TimeErrorStatus status) {
  switch (status) {
    case TimeErrorStatus::kOk:
      return "ok";
    case TimeErrorStatus::kBadFactor:
      return "an averaging factor below 1";
    case TimeErrorStatus::kBadRun:
      return "a run reaches outside the phase series";
    case TimeErrorStatus::kShortOfMemory:
      return "not enough memory for the time-error figures";
    case TimeErrorStatus::kStopped:
      return "the time-error figures were stopped";
  }
  return "unknown time-error failure";
}

namespace time_error_detail {

RunPlan PlanRun(const PhaseRun& run, int64_t m) {
  RunPlan plan;
  plan.first = run.first;
  plan.points = run.readings + 1;
  plan.windows = m <= run.readings ? run.readings - m + 1 : 0;
  plan.w = plan.windows > 0 ? m + 1 : 1;
  plan.piece = std::min(plan.w, kPiece);
  plan.piecesPerBlock = (plan.w + plan.piece - 1) / plan.piece;
  plan.blocks = (plan.windows + plan.w - 1) / plan.w;
  if (plan.blocks > 0) {
    const int64_t lastStarts = plan.windows - (plan.blocks - 1) * plan.w;
    plan.units =
        (plan.blocks - 1) * plan.piecesPerBlock + (lastStarts + plan.piece - 1) / plan.piece;
  }
  return plan;
}

std::vector<Job> PlanJobs(std::span<const PhaseRun> runs, int64_t m) {
  std::vector<Job> jobs;
  Job job{0, 0, 0, 0};
  int64_t taken = 0;  // window starts in the job so far
  for (size_t r = 0; r < runs.size(); ++r) {
    const RunPlan plan = PlanRun(runs[r], m);
    for (int64_t u = 0; u < plan.units;) {
      const int64_t room = std::max<int64_t>((kJob - taken) / plan.piece, 1);
      const int64_t take = std::min(plan.units - u, room);
      u += take;
      taken += take * plan.piece;
      if (taken >= kJob) {
        job.run1 = r;
        job.unit1 = u;
        jobs.push_back(job);
        job = {r, u, 0, 0};
        taken = 0;
      }
    }
  }
  if (taken > 0) {
    job.run1 = runs.size();
    job.unit1 = 0;
    jobs.push_back(job);
  }
  return jobs;
}

TimeErrorStatus Check(std::span<const PhaseRun> runs, int64_t size,
                      std::span<const int64_t> factors) {
  for (int64_t m : factors)
    if (m < 1) return TimeErrorStatus::kBadFactor;
  for (const PhaseRun& run : runs)
    if (run.first < 0 || run.readings < 0 || run.first >= size ||
        run.readings > size - 1 - run.first)
      return TimeErrorStatus::kBadRun;
  return TimeErrorStatus::kOk;
}

void BlockRanges::Build(std::vector<double> hi, std::vector<double> lo) {
  max.clear();
  min.clear();
  max.push_back(std::move(hi));
  min.push_back(std::move(lo));
  for (size_t span = 1; 2 * span <= max[0].size(); span *= 2) {
    const std::vector<double>& a = max.back();
    const std::vector<double>& b = min.back();
    std::vector<double> up(a.size() - span), down(b.size() - span);
    for (size_t i = 0; i < up.size(); ++i) {
      up[i] = std::max(a[i], a[i + span]);
      down[i] = std::min(b[i], b[i + span]);
    }
    max.push_back(std::move(up));
    min.push_back(std::move(down));
  }
}

Extremes BlockRanges::Of(int64_t a, int64_t b) const {
  Extremes e;
  if (b < a) return e;
  const size_t n = static_cast<size_t>(b - a + 1);
  size_t k = 0;
  while ((size_t{2} << k) <= n) ++k;
  const size_t from = static_cast<size_t>(a), to = static_cast<size_t>(b) + 1 - (size_t{1} << k);
  e.max = std::max(max[k][from], max[k][to]);
  e.min = std::min(min[k][from], min[k][to]);
  return e;
}

namespace {

// One start's window and square, as every lane takes it: max(a, b) is the first unless the
// second is greater, min(a, b) the first unless the second is less (as the vectors do them
// with their operands swapped).
inline void TileTerm(double hi, double hiLater, double lo, double loLater, double later,
                     double first, double& best, double& sum) {
  const double range = std::max(hi, hiLater) - std::min(lo, loLater);
  best = std::max(best, range);
  const double dv = later - first;
  sum += dv * dv;
}

void TileDoublePlain(double* hi, double* lo, size_t upto, size_t s) {
  for (size_t i = 0; i < upto; ++i) hi[i] = std::max(hi[i], hi[i + s]);
  for (size_t i = 0; i < upto; ++i) lo[i] = std::min(lo[i], lo[i + s]);
}

void TileTermsPlain(const double* hi, const double* lo, const double* at, size_t o, size_t mm,
                    size_t starts, Lanes& lanes) {
  size_t i = 0;
  for (; i + 4 <= starts; i += 4)
    for (size_t l = 0; l < 4; ++l)
      TileTerm(hi[i + l], hi[i + l + o], lo[i + l], lo[i + l + o], at[i + l + mm], at[i + l],
               lanes.best[l], lanes.squares[l]);
  for (; i < starts; ++i)
    TileTerm(hi[i], hi[i + o], lo[i], lo[i + o], at[i + mm], at[i], lanes.best[0],
             lanes.squares[0]);
}

void TileDoubleTermsPlain(double* hi, double* lo, size_t upto, size_t s, const double* at,
                          size_t mm, size_t starts, Lanes& lanes) {
  size_t i = 0;
  for (; i + 4 <= starts; i += 4)
    for (size_t l = 0; l < 4; ++l) {
      const size_t k = i + l;
      hi[k] = std::max(hi[k], hi[k + s]);
      lo[k] = std::min(lo[k], lo[k + s]);
      TileTerm(hi[k], hi[k], lo[k], lo[k], at[k + mm], at[k], lanes.best[l], lanes.squares[l]);
    }
  for (; i < starts; ++i) {
    hi[i] = std::max(hi[i], hi[i + s]);
    lo[i] = std::min(lo[i], lo[i + s]);
    TileTerm(hi[i], hi[i], lo[i], lo[i], at[i + mm], at[i], lanes.best[0], lanes.squares[0]);
  }
  TileDoublePlain(hi + i, lo + i, upto - i, s);
}

#if defined(__x86_64__)
// Four lanes a register, no fused multiply-add: each lane rounds as the plain loop does.
__attribute__((target("avx2"))) void TileDoubleAvx2(double* hi, double* lo, size_t upto, size_t s) {
  size_t i = 0;
  for (; i + 4 <= upto; i += 4) {
    const __m256d h = _mm256_max_pd(_mm256_loadu_pd(hi + i + s), _mm256_loadu_pd(hi + i));
    const __m256d l = _mm256_min_pd(_mm256_loadu_pd(lo + i + s), _mm256_loadu_pd(lo + i));
    _mm256_storeu_pd(hi + i, h);
    _mm256_storeu_pd(lo + i, l);
  }
  TileDoublePlain(hi + i, lo + i, upto - i, s);
}

__attribute__((target("avx2"))) void TileTermsAvx2(const double* hi, const double* lo,
                                                   const double* at, size_t o, size_t mm,
                                                   size_t starts, Lanes& lanes) {
  __m256d best = _mm256_loadu_pd(lanes.best), sum = _mm256_loadu_pd(lanes.squares);
  size_t i = 0;
  for (; i + 4 <= starts; i += 4) {
    const __m256d h = _mm256_max_pd(_mm256_loadu_pd(hi + i + o), _mm256_loadu_pd(hi + i));
    const __m256d l = _mm256_min_pd(_mm256_loadu_pd(lo + i + o), _mm256_loadu_pd(lo + i));
    best = _mm256_max_pd(_mm256_sub_pd(h, l), best);
    const __m256d dv = _mm256_sub_pd(_mm256_loadu_pd(at + i + mm), _mm256_loadu_pd(at + i));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(dv, dv));
  }
  _mm256_storeu_pd(lanes.best, best);
  _mm256_storeu_pd(lanes.squares, sum);
  for (; i < starts; ++i)
    TileTerm(hi[i], hi[i + o], lo[i], lo[i + o], at[i + mm], at[i], lanes.best[0],
             lanes.squares[0]);
}

__attribute__((target("avx2"))) void TileDoubleTermsAvx2(double* hi, double* lo, size_t upto,
                                                         size_t s, const double* at, size_t mm,
                                                         size_t starts, Lanes& lanes) {
  __m256d best = _mm256_loadu_pd(lanes.best), sum = _mm256_loadu_pd(lanes.squares);
  size_t i = 0;
  for (; i + 4 <= starts; i += 4) {
    const __m256d h = _mm256_max_pd(_mm256_loadu_pd(hi + i + s), _mm256_loadu_pd(hi + i));
    const __m256d l = _mm256_min_pd(_mm256_loadu_pd(lo + i + s), _mm256_loadu_pd(lo + i));
    _mm256_storeu_pd(hi + i, h);
    _mm256_storeu_pd(lo + i, l);
    best = _mm256_max_pd(_mm256_sub_pd(h, l), best);
    const __m256d dv = _mm256_sub_pd(_mm256_loadu_pd(at + i + mm), _mm256_loadu_pd(at + i));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(dv, dv));
  }
  _mm256_storeu_pd(lanes.best, best);
  _mm256_storeu_pd(lanes.squares, sum);
  size_t j = i;
  for (; j < starts; ++j) {
    hi[j] = std::max(hi[j], hi[j + s]);
    lo[j] = std::min(lo[j], lo[j + s]);
    TileTerm(hi[j], hi[j], lo[j], lo[j], at[j + mm], at[j], lanes.best[0], lanes.squares[0]);
  }
  TileDoubleAvx2(hi + j, lo + j, upto - j, s);
}

// An integer below 2^51 in size added to the bits of 1.5 × 2^52 gives that double plus it;
// a term beyond leaves the rest to the plain loop.
__attribute__((target("avx2"))) int64_t WrappedSquaresAvx2(const int64_t* x, int64_t m,
                                                           int64_t from, int64_t to, double shift,
                                                           Lanes& lanes) {
  const __m256i magic = _mm256_set1_epi64x(0x4338000000000000);
  const __m256d magicValue = _mm256_set1_pd(6755399441055744.0);
  const __m256i half = _mm256_set1_epi64x(int64_t{1} << 51),
                top = _mm256_set1_epi64x(-(int64_t{1} << 52));
  const __m256d add = _mm256_set1_pd(shift);
  __m256d sum = _mm256_loadu_pd(lanes.squares);
  int64_t i = from;
  for (; i + 4 <= to; i += 4) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i + m));
    const __m256i d = _mm256_sub_epi64(b, a);
    if (!_mm256_testz_si256(_mm256_add_epi64(d, half), top)) break;
    const __m256d v = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(d, magic)), magicValue);
    const __m256d dv = _mm256_add_pd(v, add);
    sum = _mm256_add_pd(sum, _mm256_mul_pd(dv, dv));
  }
  _mm256_storeu_pd(lanes.squares, sum);
  return i;
}

// Where the machine converts 64-bit integers to double in vectors, each as the plain loop does.
__attribute__((target("avx2,avx512f,avx512dq,avx512vl"))) int64_t WrappedSquaresAvx512(
    const int64_t* x, int64_t m, int64_t from, int64_t to, double shift, Lanes& lanes) {
  const __m256d add = _mm256_set1_pd(shift);
  __m256d sum = _mm256_loadu_pd(lanes.squares);
  int64_t i = from;
  for (; i + 4 <= to; i += 4) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i + m));
    const __m256d dv = _mm256_add_pd(_mm256_cvtepi64_pd(_mm256_sub_epi64(b, a)), add);
    // Squared and added apart, as the plain loop rounds: these targets would fuse the two.
    __m256d square = _mm256_mul_pd(dv, dv);
    __asm__("" : "+x"(square));
    sum = _mm256_add_pd(sum, square);
  }
  _mm256_storeu_pd(lanes.squares, sum);
  return i;
}

__attribute__((target("avx2,avx512f,avx512dq,avx512vl"))) size_t TileValuesAvx512(
    const int64_t* x, size_t points, double lean, double* v, double* hi, double* lo) {
  const __m256i origin = _mm256_set1_epi64x(x[0]);
  const __m256d slope = _mm256_set1_pd(lean), step = _mm256_set1_pd(4);
  __m256d at = _mm256_set_pd(3, 2, 1, 0);
  size_t k = 0;
  for (; k + 4 <= points; k += 4) {
    const __m256i d =
        _mm256_sub_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k)), origin);
    // Multiplied and added apart, as the plain loop rounds: these targets would fuse the two.
    __m256d lift = _mm256_mul_pd(at, slope);
    __asm__("" : "+x"(lift));
    const __m256d value = _mm256_add_pd(_mm256_cvtepi64_pd(d), lift);
    _mm256_storeu_pd(v + k, value);
    _mm256_storeu_pd(hi + k, value);
    _mm256_storeu_pd(lo + k, value);
    at = _mm256_add_pd(at, step);
  }
  return k;
}

bool Avx512Conversion() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
  }();
  return has;
}

bool TileAvx2() {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2;
}
#endif

}  // namespace

int64_t WrappedSquares(const int64_t* x, int64_t m, int64_t from, int64_t to, double shift,
                       Lanes& lanes) {
#if defined(__x86_64__)
  if (Avx512Conversion()) return WrappedSquaresAvx512(x, m, from, to, shift, lanes);
  if (TileAvx2()) return WrappedSquaresAvx2(x, m, from, to, shift, lanes);
#endif
  (void)x, (void)m, (void)to, (void)shift, (void)lanes;
  return from;
}

size_t TileValues(const int64_t* x, size_t points, double lean, double* v, double* hi, double* lo) {
#if defined(__x86_64__)
  if (Avx512Conversion()) return TileValuesAvx512(x, points, lean, v, hi, lo);
#endif
  (void)x, (void)points, (void)lean, (void)v, (void)hi, (void)lo;
  return 0;
}

void TileDouble(double* hi, double* lo, size_t upto, size_t s) {
#if defined(__x86_64__)
  if (TileAvx2()) return TileDoubleAvx2(hi, lo, upto, s);
#endif
  TileDoublePlain(hi, lo, upto, s);
}

void TileTerms(const double* hi, const double* lo, const double* at, size_t o, size_t mm,
               size_t starts, Lanes& lanes) {
#if defined(__x86_64__)
  if (TileAvx2()) return TileTermsAvx2(hi, lo, at, o, mm, starts, lanes);
#endif
  TileTermsPlain(hi, lo, at, o, mm, starts, lanes);
}

void TileDoubleTerms(double* hi, double* lo, size_t upto, size_t s, const double* at, size_t mm,
                     size_t starts, Lanes& lanes) {
#if defined(__x86_64__)
  if (TileAvx2()) return TileDoubleTermsAvx2(hi, lo, upto, s, at, mm, starts, lanes);
#endif
  TileDoubleTermsPlain(hi, lo, upto, s, at, mm, starts, lanes);
}

size_t Threads(size_t asked) {
  if (asked > 0) return asked;
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
}

}  // namespace time_error_detail

}  // namespace readings
