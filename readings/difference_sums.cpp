#include "readings/difference_sums.h"

#include <algorithm>
#include <climits>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CITAC_AVX2_LANES 1
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace readings {

namespace {

// The sums of the squared second differences p[i + 2m] − 2 p[i + m] + p[i] over the terms of
// each factor m; each average over m values from i on is (p[i + m] − p[i]) ÷ m. Where the
// machine has vectors, every factor's terms are summed in four lanes (i mod 4), the lanes added
// as (0 + 2) + (1 + 3), then the last terms one by one, whatever the width: the same sums to
// the last bit. All factors go through the phase together, a block at a time: their terms
// share the block's cache lines, and several factors at once keep the adder busy where one
// would wait on its own sum.
struct FactorRun {
  int64_t m;
  int64_t terms;
  int64_t lanesEnd;  // the terms summed in lanes: a multiple of 4
  alignas(32) double lanes[4] = {0, 0, 0, 0};
};

#if defined(__SSE2__)

constexpr int64_t kBlockTerms = 1024;
constexpr size_t kGroup = 4;  // factors summed side by side

// Calls `kernel` with the count of factors side by side, 1 to kGroup, as a constant: the
// kernels keep each factor's sums in registers of their own.
template <typename Kernel>
void ForCount(size_t count, Kernel&& kernel) {
  switch (count) {
    case 1:
      return kernel(std::integral_constant<size_t, 1>{});
    case 2:
      return kernel(std::integral_constant<size_t, 2>{});
    case 3:
      return kernel(std::integral_constant<size_t, 3>{});
    default:
      return kernel(std::integral_constant<size_t, kGroup>{});
  }
}

#if defined(CITAC_AVX2_LANES)
// Terms [from, to) of the factors `run[0 .. count)`, four lanes a register.
template <size_t count>
__attribute__((target("avx2"))) void LanesAvx2(const double* p, FactorRun* const* run, int64_t from,
                                               int64_t to) {
  __m256d sums[count];
  const double* b[count];
  for (size_t k = 0; k < count; ++k) {
    sums[k] = _mm256_load_pd(run[k]->lanes);
    b[k] = p + run[k]->m;
  }
  for (int64_t i = from; i < to; i += 4) {
    const __m256d a = _mm256_loadu_pd(p + i);
    for (size_t k = 0; k < count; ++k) {
      const __m256d bk = _mm256_loadu_pd(b[k] + i);
      const __m256d d = _mm256_sub_pd(_mm256_add_pd(_mm256_loadu_pd(b[k] + run[k]->m + i), a),
                                      _mm256_add_pd(bk, bk));
      sums[k] = _mm256_add_pd(sums[k], _mm256_mul_pd(d, d));
    }
  }
  for (size_t k = 0; k < count; ++k) _mm256_store_pd(run[k]->lanes, sums[k]);
}

__attribute__((target("avx2"))) void LanesAvx2(const double* p, FactorRun* const* run, size_t count,
                                               int64_t from, int64_t to) {
  ForCount(count, [&](auto n) { LanesAvx2<n>(p, run, from, to); });
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

// The same, two lanes a register.
template <size_t count>
void LanesSse2(const double* p, FactorRun* const* run, int64_t from, int64_t to) {
  __m128d low[count], high[count];
  for (size_t k = 0; k < count; ++k) {
    low[k] = _mm_load_pd(run[k]->lanes);
    high[k] = _mm_load_pd(run[k]->lanes + 2);
  }
  for (int64_t i = from; i < to; i += 4) {
    const __m128d a0 = _mm_loadu_pd(p + i), a1 = _mm_loadu_pd(p + i + 2);
    for (size_t k = 0; k < count; ++k) {
      const double* b = p + i + run[k]->m;
      const double* c = b + run[k]->m;
      const __m128d b0 = _mm_loadu_pd(b), b1 = _mm_loadu_pd(b + 2);
      const __m128d d0 = _mm_sub_pd(_mm_add_pd(_mm_loadu_pd(c), a0), _mm_add_pd(b0, b0));
      const __m128d d1 = _mm_sub_pd(_mm_add_pd(_mm_loadu_pd(c + 2), a1), _mm_add_pd(b1, b1));
      low[k] = _mm_add_pd(low[k], _mm_mul_pd(d0, d0));
      high[k] = _mm_add_pd(high[k], _mm_mul_pd(d1, d1));
    }
  }
  for (size_t k = 0; k < count; ++k) {
    _mm_store_pd(run[k]->lanes, low[k]);
    _mm_store_pd(run[k]->lanes + 2, high[k]);
  }
}

void LanesSse2(const double* p, FactorRun* const* run, size_t count, int64_t from, int64_t to) {
  ForCount(count, [&](auto n) { LanesSse2<n>(p, run, from, to); });
}

void SumLanes(const double* p, std::vector<FactorRun>& runs) {
  using Lanes = void (*)(const double*, FactorRun* const*, size_t, int64_t, int64_t);
#if defined(CITAC_AVX2_LANES)
  static const bool avx2 = HasAvx2();
  const Lanes lanes = avx2 ? Lanes(LanesAvx2) : Lanes(LanesSse2);
#else
  const Lanes lanes = LanesSse2;
#endif
  int64_t longest = 0;
  for (const FactorRun& run : runs) longest = std::max(longest, run.lanesEnd);
  std::vector<FactorRun*> active;
  for (int64_t from = 0; from < longest; from += kBlockTerms) {
    const int64_t to = from + kBlockTerms;
    active.clear();
    for (FactorRun& run : runs)
      if (run.lanesEnd > from) active.push_back(&run);
    for (size_t g = 0; g < active.size(); g += kGroup) {
      const size_t count = std::min(kGroup, active.size() - g);
      int64_t together = to;
      for (size_t k = 0; k < count; ++k) together = std::min(together, active[g + k]->lanesEnd);
      lanes(p, &active[g], count, from, together);
      for (size_t k = 0; k < count; ++k)
        lanes(p, &active[g + k], 1, together, std::min(to, active[g + k]->lanesEnd));
    }
  }
}

#endif

void SquaredSecondDifferences(const double* p, std::vector<FactorRun>& runs, double* totals) {
#if defined(__SSE2__)
  for (FactorRun& run : runs) run.lanesEnd = run.terms / 4 * 4;
  SumLanes(p, runs);
#else
  for (FactorRun& run : runs) run.lanesEnd = 0;
#endif
  for (size_t k = 0; k < runs.size(); ++k) {
    const FactorRun& run = runs[k];
    const double *a = p, *b = p + run.m, *c = p + 2 * run.m;
    double total = (run.lanes[0] + run.lanes[2]) + (run.lanes[1] + run.lanes[3]);
    for (int64_t i = run.lanesEnd; i < run.terms; ++i) {
      double d = (c[i] + a[i]) - (b[i] + b[i]);
      total += d * d;
    }
    totals[k] = total;
  }
}

}  // namespace

double SumOfSquaredSecondDifferences(const double* p, int64_t m, int64_t terms) {
  std::vector<FactorRun> runs{{m, terms, 0}};
  double total = 0;
  SquaredSecondDifferences(p, runs, &total);
  return total;
}

namespace {

// Σ d² over d = q[k + 3m] − 3 q[k + 2m] + 3 q[k + m] − q[k], k < terms, in four lanes (k mod
// 4) added as (0 + 2) + (1 + 3), then the last terms one by one: the same sums to the last bit
// with vectors of four or without.
template <class Lanes>
double ThirdDifferenceSquaresWith(const double* q, int64_t m, int64_t terms, Lanes lanes4) {
  alignas(32) double lanes[4] = {0, 0, 0, 0};
  const int64_t end = terms / 4 * 4;
  lanes4(q, m, end, lanes);
  double total = (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
  for (int64_t k = end; k < terms; ++k) {
    const double* p = q + k;
    const double d = (p[3 * m] - p[0]) - 3 * (p[2 * m] - p[m]);
    total += d * d;
  }
  return total;
}

void ThirdLanesPlain(const double* q, int64_t m, int64_t end, double* lanes) {
  for (int64_t k = 0; k < end; k += 4)
    for (int j = 0; j < 4; ++j) {
      const double* p = q + k + j;
      const double d = (p[3 * m] - p[0]) - 3 * (p[2 * m] - p[m]);
      lanes[j] += d * d;
    }
}

#if defined(__x86_64__)
// No fused multiply-add, so that each lane rounds as the plain loop does.
__attribute__((target("avx2"))) void ThirdLanesAvx2(const double* q, int64_t m, int64_t end,
                                                    double* lanes) {
  __m256d sum = _mm256_load_pd(lanes);
  const __m256d three = _mm256_set1_pd(3);
  for (int64_t k = 0; k < end; k += 4) {
    const double* p = q + k;
    const __m256d outer = _mm256_sub_pd(_mm256_loadu_pd(p + 3 * m), _mm256_loadu_pd(p));
    const __m256d inner = _mm256_sub_pd(_mm256_loadu_pd(p + 2 * m), _mm256_loadu_pd(p + m));
    const __m256d d = _mm256_sub_pd(outer, _mm256_mul_pd(three, inner));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(d, d));
  }
  _mm256_store_pd(lanes, sum);
}
#endif

}  // namespace

double ThirdDifferenceSquares(const double* q, int64_t m, int64_t terms) {
#if defined(__x86_64__)
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  if (avx2) return ThirdDifferenceSquaresWith(q, m, terms, ThirdLanesAvx2);
#endif
  return ThirdDifferenceSquaresWith(q, m, terms, ThirdLanesPlain);
}
namespace {

#if defined(__x86_64__)
bool HasAvx2Vectors() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
#endif

}  // namespace

double WrappedDifferenceSquares(int order, const Wrapped* p, int64_t m, int64_t terms) {
  double total = 0;
  WrappedDifferenceSquares(order, p, &m, &terms, 1, &total);
  return total;
}

namespace {

#if defined(__x86_64__)
// One factor's lanes in a group: its terms in lanes of four, and every difference taken or-ed
// together with 2^51 added, so that one look at the end tells whether any reached 2^51.
struct WrappedRun {
  int64_t m;
  int64_t end;  // the terms summed in lanes: a multiple of 4
  alignas(32) double lanes[4];
  alignas(32) int64_t beyond[4];
};

// Four differences of `Order` at q[k .. k + 4) of a phase modulo 2^64, `a` its first four.
template <int Order>
__attribute__((target("avx2"), always_inline)) inline __m256i WrappedDifference(const int64_t* at,
                                                                                __m256i a,
                                                                                int64_t m) {
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + m));
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2 * m));
  if constexpr (Order == 2) {
    return _mm256_sub_epi64(_mm256_add_epi64(c, a), _mm256_add_epi64(b, b));
  } else {
    const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 3 * m));
    const __m256i inner = _mm256_sub_epi64(c, b);
    return _mm256_sub_epi64(_mm256_sub_epi64(e, a),
                            _mm256_add_epi64(_mm256_add_epi64(inner, inner), inner));
  }
}

// The second and third differences at once from four loads: the third is the second one m on
// less the second itself.
__attribute__((target("avx2"), always_inline)) inline void WrappedPairDifferences(
    const int64_t* at, __m256i a, int64_t m, __m256i& d2, __m256i& d3) {
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + m));
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2 * m));
  const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 3 * m));
  d2 = _mm256_sub_epi64(_mm256_add_epi64(c, a), _mm256_add_epi64(b, b));
  d3 = _mm256_sub_epi64(_mm256_sub_epi64(_mm256_add_epi64(e, b), _mm256_add_epi64(c, c)), d2);
}

// Terms [from, to) of the factors `run[0 .. count)`, side by side: each factor's lane sums
// depend on themselves alone, so the adder takes one of each in turn where one factor alone
// would wait on its own sum. The sums are those of one factor at a time.
template <int Order, size_t count>
__attribute__((target("avx2"))) void WrappedGroupAvx2(const int64_t* q, WrappedRun* const* run,
                                                      int64_t from, int64_t to) {
  // An integer below 2^51 in size added to the bits of 1.5 × 2^52 gives that double plus it.
  const __m256i magic = _mm256_set1_epi64x(0x4338000000000000);
  const __m256d magicValue = _mm256_set1_pd(6755399441055744.0);
  const __m256i half = _mm256_set1_epi64x(int64_t{1} << 51);
  __m256d sum[count];
  __m256i beyond[count];
  int64_t m[count];
  for (size_t j = 0; j < count; ++j) {
    sum[j] = _mm256_load_pd(run[j]->lanes);
    beyond[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(run[j]->beyond));
    m[j] = run[j]->m;
  }
  for (int64_t k = from; k < to; k += 4) {
    const int64_t* at = q + k;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    for (size_t j = 0; j < count; ++j) {
      const __m256i d = WrappedDifference<Order>(at, a, m[j]);
      beyond[j] = _mm256_or_si256(beyond[j], _mm256_add_epi64(d, half));
      const __m256d v = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(d, magic)), magicValue);
      sum[j] = _mm256_add_pd(sum[j], _mm256_mul_pd(v, v));
    }
  }
  for (size_t j = 0; j < count; ++j) {
    _mm256_store_pd(run[j]->lanes, sum[j]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(run[j]->beyond), beyond[j]);
  }
}

// The same where the machine converts 64-bit integers to double in vectors: each rounds as
// the plain loop's conversion does, whatever its size, so no difference need be watched.
template <int Order, size_t count>
__attribute__((target("avx2,avx512f,avx512dq,avx512vl"))) void WrappedGroupAvx512(
    const int64_t* q, WrappedRun* const* run, int64_t from, int64_t to) {
  __m256d sum[count];
  int64_t m[count];
  for (size_t j = 0; j < count; ++j) {
    sum[j] = _mm256_load_pd(run[j]->lanes);
    m[j] = run[j]->m;
  }
  for (int64_t k = from; k < to; k += 4) {
    const int64_t* at = q + k;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    for (size_t j = 0; j < count; ++j) {
      const __m256i d = WrappedDifference<Order>(at, a, m[j]);
      const __m256d v = _mm256_cvtepi64_pd(d);
      // Squared and added apart, as the plain loop rounds: these targets would fuse the two.
      __m256d square = _mm256_mul_pd(v, v);
      __asm__("" : "+x"(square));
      sum[j] = _mm256_add_pd(sum[j], square);
    }
  }
  for (size_t j = 0; j < count; ++j) _mm256_store_pd(run[j]->lanes, sum[j]);
}

bool HasAvx512Conversion() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl");
}

template <int Order, bool converts>
void WrappedGroup(const int64_t* q, WrappedRun* const* run, size_t count, int64_t from,
                  int64_t to) {
  ForCount(count, [&](auto n) {
    if constexpr (converts)
      WrappedGroupAvx512<Order, n>(q, run, from, to);
    else
      WrappedGroupAvx2<Order, n>(q, run, from, to);
  });
}

// A factor's total from its lanes, the last terms one by one; the plain loop's own where a
// difference reached 2^51.
template <int Order>
double Finish(const Wrapped* p, const WrappedRun& run, int64_t terms) {
  bool inside = true;
  for (int l = 0; l < 4; ++l) inside = inside && (static_cast<uint64_t>(run.beyond[l]) >> 52) == 0;
  if (!inside) return ExactDifferenceSquares<Order>(p, run.m, terms);
  double total = (run.lanes[0] + run.lanes[2]) + (run.lanes[1] + run.lanes[3]);
  for (int64_t k = run.end; k < terms; ++k) {
    const double d = ToDouble(Order == 2 ? Second(p + k, run.m) : Third(p + k, run.m));
    total += d * d;
  }
  return total;
}

void Start(WrappedRun& run, int64_t m, int64_t terms) {
  run.m = m;
  run.end = terms / 4 * 4;
  for (int l = 0; l < 4; ++l) run.lanes[l] = 0, run.beyond[l] = 0;
}

// The factors [0, count) of one group (at most kWrappedGroup), their totals as the plain loop
// gives them.
template <int Order, bool converts>
void WrappedGroupTotals(const Wrapped* p, const int64_t* m, const int64_t* terms, size_t count,
                        double* totals) {
  WrappedRun runs[4];
  WrappedRun* at[4] = {};
  int64_t together = INT64_MAX;
  for (size_t j = 0; j < count; ++j) {
    Start(runs[j], m[j], terms[j]);
    at[j] = &runs[j];
    together = std::min(together, runs[j].end);
  }
  const auto* q = reinterpret_cast<const int64_t*>(p);
  WrappedGroup<Order, converts>(q, at, count, 0, together);
  for (size_t j = 0; j < count; ++j) {
    WrappedRun& run = runs[j];
    if (run.end > together) WrappedGroup<Order, converts>(q, &at[j], 1, together, run.end);
    totals[j] = Finish<Order>(p, run, terms[j]);
  }
}

// Second and third differences of each factor at once, from the same four loads: the third
// is the second one m on less the second itself. Each sum's lanes take their terms as the
// single kernels' do.
template <size_t count>
__attribute__((target("avx2"))) void WrappedPairAvx2(const int64_t* q, WrappedRun* const* second,
                                                     WrappedRun* const* third, int64_t from,
                                                     int64_t to) {
  const __m256i magic = _mm256_set1_epi64x(0x4338000000000000);
  const __m256d magicValue = _mm256_set1_pd(6755399441055744.0);
  const __m256i half = _mm256_set1_epi64x(int64_t{1} << 51);
  __m256d sum2[count], sum3[count];
  __m256i beyond2[count], beyond3[count];
  int64_t m[count];
  for (size_t j = 0; j < count; ++j) {
    sum2[j] = _mm256_load_pd(second[j]->lanes);
    sum3[j] = _mm256_load_pd(third[j]->lanes);
    beyond2[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(second[j]->beyond));
    beyond3[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(third[j]->beyond));
    m[j] = second[j]->m;
  }
  for (int64_t k = from; k < to; k += 4) {
    const int64_t* at = q + k;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    for (size_t j = 0; j < count; ++j) {
      __m256i d2, d3;
      WrappedPairDifferences(at, a, m[j], d2, d3);
      beyond2[j] = _mm256_or_si256(beyond2[j], _mm256_add_epi64(d2, half));
      beyond3[j] = _mm256_or_si256(beyond3[j], _mm256_add_epi64(d3, half));
      const __m256d v2 =
          _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(d2, magic)), magicValue);
      const __m256d v3 =
          _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(d3, magic)), magicValue);
      sum2[j] = _mm256_add_pd(sum2[j], _mm256_mul_pd(v2, v2));
      sum3[j] = _mm256_add_pd(sum3[j], _mm256_mul_pd(v3, v3));
    }
  }
  for (size_t j = 0; j < count; ++j) {
    _mm256_store_pd(second[j]->lanes, sum2[j]);
    _mm256_store_pd(third[j]->lanes, sum3[j]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(second[j]->beyond), beyond2[j]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(third[j]->beyond), beyond3[j]);
  }
}

template <size_t count>
__attribute__((target("avx2,avx512f,avx512dq,avx512vl"))) void WrappedPairAvx512(
    const int64_t* q, WrappedRun* const* second, WrappedRun* const* third, int64_t from,
    int64_t to) {
  __m256d sum2[count], sum3[count];
  int64_t m[count];
  for (size_t j = 0; j < count; ++j) {
    sum2[j] = _mm256_load_pd(second[j]->lanes);
    sum3[j] = _mm256_load_pd(third[j]->lanes);
    m[j] = second[j]->m;
  }
  for (int64_t k = from; k < to; k += 4) {
    const int64_t* at = q + k;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    for (size_t j = 0; j < count; ++j) {
      __m256i d2, d3;
      WrappedPairDifferences(at, a, m[j], d2, d3);
      const __m256d v2 = _mm256_cvtepi64_pd(d2), v3 = _mm256_cvtepi64_pd(d3);
      // Squared and added apart, as the plain loop rounds: these targets would fuse the two.
      __m256d square2 = _mm256_mul_pd(v2, v2), square3 = _mm256_mul_pd(v3, v3);
      __asm__("" : "+x"(square2), "+x"(square3));
      sum2[j] = _mm256_add_pd(sum2[j], square2);
      sum3[j] = _mm256_add_pd(sum3[j], square3);
    }
  }
  for (size_t j = 0; j < count; ++j) {
    _mm256_store_pd(second[j]->lanes, sum2[j]);
    _mm256_store_pd(third[j]->lanes, sum3[j]);
  }
}

template <bool converts>
void WrappedPair(const int64_t* q, WrappedRun* const* second, WrappedRun* const* third,
                 size_t count, int64_t from, int64_t to) {
  ForCount(count, [&](auto n) {
    if constexpr (converts)
      WrappedPairAvx512<n>(q, second, third, from, to);
    else
      WrappedPairAvx2<n>(q, second, third, from, to);
  });
}

// A group of factors (at most four) whose second and third differences both have terms.
template <bool converts>
void WrappedPairTotals(const Wrapped* p, const int64_t* m, const int64_t* terms2,
                       const int64_t* terms3, size_t count, double* totals2, double* totals3) {
  WrappedRun second[4], third[4];
  WrappedRun *at2[4] = {}, *at3[4] = {};
  int64_t together = INT64_MAX;
  for (size_t j = 0; j < count; ++j) {
    Start(second[j], m[j], terms2[j]);
    Start(third[j], m[j], terms3[j]);
    at2[j] = &second[j];
    at3[j] = &third[j];
    together = std::min({together, second[j].end, third[j].end});
  }
  const auto* q = reinterpret_cast<const int64_t*>(p);
  WrappedPair<converts>(q, at2, at3, count, 0, together);
  for (size_t j = 0; j < count; ++j) {
    if (second[j].end > together) WrappedGroup<2, converts>(q, &at2[j], 1, together, second[j].end);
    if (third[j].end > together) WrappedGroup<3, converts>(q, &at3[j], 1, together, third[j].end);
    totals2[j] = Finish<2>(p, second[j], terms2[j]);
    totals3[j] = Finish<3>(p, third[j], terms3[j]);
  }
}
#endif

}  // namespace

void WrappedDifferenceSquares(int order, const Wrapped* p, const int64_t* m, const int64_t* terms,
                              size_t count, double* totals) {
#if defined(__x86_64__)
  static const bool avx2 = HasAvx2Vectors();
  static const bool avx512 = avx2 && HasAvx512Conversion();
  if (avx2) {
    constexpr size_t kGroupOf = 4;
    for (size_t g = 0; g < count; g += kGroupOf) {
      const size_t n = std::min(kGroupOf, count - g);
      if (avx512)
        order == 2 ? WrappedGroupTotals<2, true>(p, m + g, terms + g, n, totals + g)
                   : WrappedGroupTotals<3, true>(p, m + g, terms + g, n, totals + g);
      else
        order == 2 ? WrappedGroupTotals<2, false>(p, m + g, terms + g, n, totals + g)
                   : WrappedGroupTotals<3, false>(p, m + g, terms + g, n, totals + g);
    }
    return;
  }
#endif
  for (size_t j = 0; j < count; ++j)
    totals[j] = order == 2 ? ExactDifferenceSquares<2>(p, m[j], terms[j])
                           : ExactDifferenceSquares<3>(p, m[j], terms[j]);
}

void WrappedSecondThirdSquares(const Wrapped* p, const int64_t* m, const int64_t* terms2,
                               const int64_t* terms3, size_t count, double* totals2,
                               double* totals3) {
  // Those with third differences in groups of four, the others' second ones as alone.
  std::vector<size_t> both, alone;
  for (size_t j = 0; j < count; ++j) (terms3[j] > 0 ? both : alone).push_back(j);
#if defined(__x86_64__)
  static const bool avx2 = HasAvx2Vectors();
  static const bool avx512 = avx2 && HasAvx512Conversion();
  if (avx2) {
    for (size_t g = 0; g < both.size(); g += 4) {
      const size_t n = std::min<size_t>(4, both.size() - g);
      int64_t gm[4], t2[4], t3[4];
      double s2[4], s3[4];
      for (size_t k = 0; k < n; ++k) {
        const size_t j = both[g + k];
        gm[k] = m[j], t2[k] = terms2[j], t3[k] = terms3[j];
      }
      if (avx512)
        WrappedPairTotals<true>(p, gm, t2, t3, n, s2, s3);
      else
        WrappedPairTotals<false>(p, gm, t2, t3, n, s2, s3);
      for (size_t k = 0; k < n; ++k) {
        totals2[both[g + k]] = s2[k];
        totals3[both[g + k]] = s3[k];
      }
    }
    both.clear();
  }
#endif
  for (size_t j : both) {
    totals2[j] = ExactDifferenceSquares<2>(p, m[j], terms2[j]);
    totals3[j] = ExactDifferenceSquares<3>(p, m[j], terms3[j]);
  }
  std::vector<int64_t> am, at;
  for (size_t j : alone) {
    am.push_back(m[j]);
    at.push_back(terms2[j]);
    totals3[j] = 0;
  }
  std::vector<double> sums(alone.size());
  WrappedDifferenceSquares(2, p, am.data(), at.data(), am.size(), sums.data());
  for (size_t k = 0; k < alone.size(); ++k) totals2[alone[k]] = sums[k];
}

}  // namespace readings
