#pragma once
// Sums of squared differences of a phase, the kernels of the stability figures: second
// differences of the phase for the Allan deviation, third ones of its running sum for the
// modified one. The phase comes as double (readings held in long double), or exact in
// integers (readings held as mantissas): modulo 2^64 as `Wrapped`, or in 128 bits.
#include <bit>
#include <cstddef>
#include <cstdint>

namespace readings {

// Σ (p[i + 2m] − 2 p[i + m] + p[i])² over i < terms.
double SumOfSquaredSecondDifferences(const double* p, int64_t m, int64_t terms);
// Σ (q[k + 3m] − 3 q[k + 2m] + 3 q[k + m] − q[k])² over k < terms.
double ThirdDifferenceSquares(const double* q, int64_t m, int64_t terms);

// A phase in 64 bits taken modulo 2^64, for where every difference taken of it is known to
// stay within ±2^62: the difference comes out right however the phase itself wraps.
struct Wrapped {
  int64_t v;
};

inline int64_t Second(const Wrapped* p, int64_t m) {
  const uint64_t a = static_cast<uint64_t>(p[0].v), b = static_cast<uint64_t>(p[m].v),
                 c = static_cast<uint64_t>(p[2 * m].v);
  return static_cast<int64_t>(c - 2 * b + a);
}
inline int64_t Third(const Wrapped* p, int64_t m) {
  const uint64_t a = static_cast<uint64_t>(p[0].v), b = static_cast<uint64_t>(p[m].v),
                 c = static_cast<uint64_t>(p[2 * m].v), d = static_cast<uint64_t>(p[3 * m].v);
  return static_cast<int64_t>((d - a) - 3 * (c - b));
}
inline __int128 Second(const __int128* p, int64_t m) {
  return p[2 * m] - 2 * p[m] + p[0];
}
inline __int128 Third(const __int128* p, int64_t m) {
  return (p[3 * m] - p[0]) - 3 * (p[2 * m] - p[m]);
}
inline double ToDouble(int64_t d) {
  return static_cast<double>(d);
}
// Rounded to nearest as a conversion of the whole value rounds: the 64 bits from its highest
// one, those beyond them kept as one sticky bit, then scaled by the power of two cut off.
inline double ToDouble(__int128 d) {
  const int64_t low = static_cast<int64_t>(d);
  if (low == d) return static_cast<double>(low);
  const bool negative = d < 0;
  const unsigned __int128 u =
      negative ? -static_cast<unsigned __int128>(d) : static_cast<unsigned __int128>(d);
  const uint64_t high = static_cast<uint64_t>(u >> 64);
  const int cut = high ? 64 - __builtin_clzll(high) : 0;
  const uint64_t top = static_cast<uint64_t>(u >> cut) |
                       ((u & ((static_cast<unsigned __int128>(1) << cut) - 1)) != 0);
  const double v = static_cast<double>(top) * std::bit_cast<double>(uint64_t(1023 + cut) << 52);
  return negative ? -v : v;
}
inline void Wrap(Wrapped& to, __int128 v) {
  to.v = static_cast<int64_t>(static_cast<uint64_t>(v));
}
inline void Wrap(__int128& to, __int128 v) {
  to = v;
}

// Σ d² over the exact differences d of order 2 or 3, in four lanes added as (0 + 2) + (1 + 3):
// each squared once, only the sum rounded.
template <int Order, class T>
double ExactDifferenceSquares(const T* p, int64_t m, int64_t terms) {
  static_assert(Order == 2 || Order == 3);
  double lanes[4] = {0, 0, 0, 0};
  const int64_t end = terms / 4 * 4;
  for (int64_t k = 0; k < end; k += 4)
    for (int j = 0; j < 4; ++j) {
      const double d = ToDouble(Order == 2 ? Second(p + k + j, m) : Third(p + k + j, m));
      lanes[j] += d * d;
    }
  double total = (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
  for (int64_t k = end; k < terms; ++k) {
    const double d = ToDouble(Order == 2 ? Second(p + k, m) : Third(p + k, m));
    total += d * d;
  }
  return total;
}

// The same for a phase modulo 2^64, four terms at once where the machine has vectors of four
// and the block's differences are below 2^51 in size: the sums come out as the plain loop's.
double WrappedDifferenceSquares(int order, const Wrapped* p, int64_t m, int64_t terms);
// The same for the factors m[0 .. count) over the same phase at once, totals[k] as each alone
// gives it: side by side, their sums need not wait on each other.
void WrappedDifferenceSquares(int order, const Wrapped* p, const int64_t* m, const int64_t* terms,
                              size_t count, double* totals);

// Both orders of the factors m[0 .. count) at once, the second differences' terms2[k] and the
// third ones' terms3[k] (0: none): each total as WrappedDifferenceSquares gives it, the phase
// read once for both.
void WrappedSecondThirdSquares(const Wrapped* p, const int64_t* m, const int64_t* terms2,
                               const int64_t* terms3, size_t count, double* totals2,
                               double* totals3);

// Σ d² over the differences d of order 2 or 3 of a phase in any of its forms.
template <int Order>
double DifferenceSquares(const double* p, int64_t m, int64_t terms) {
  static_assert(Order == 2 || Order == 3);
  return Order == 2 ? SumOfSquaredSecondDifferences(p, m, terms)
                    : ThirdDifferenceSquares(p, m, terms);
}
template <int Order>
double DifferenceSquares(const Wrapped* p, int64_t m, int64_t terms) {
  static_assert(Order == 2 || Order == 3);
  return WrappedDifferenceSquares(Order, p, m, terms);
}
template <int Order, class T>
double DifferenceSquares(const T* p, int64_t m, int64_t terms) {
  return ExactDifferenceSquares<Order>(p, m, terms);
}

}  // namespace readings
