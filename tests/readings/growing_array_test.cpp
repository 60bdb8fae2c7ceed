#include "readings/growing_array.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace readings {
namespace {

// Mapping the pages ahead of the writes leaves every value as it is: those written, also while
// the pages are mapped beside them, and the fresh ones zero; a range past the room reserved
// stops at its end.
TEST(GrowingArray, PrefaultKeepsTheValues) {
  GrowingArray<uint64_t> a;
  const size_t n = 256 * 1024;  // 2 MB: many pages
  ASSERT_TRUE(a.Reserve(n));
  ASSERT_TRUE(a.Resize(n / 2));
  for (size_t i = 0; i < 1000; ++i) a[i] = i + 1;
  a.Prefault(0, 2000);
  for (size_t i = 0; i < 2000; ++i) ASSERT_EQ(a[i], i < 1000 ? i + 1 : 0) << i;
  // A writer and the mapping of the same pages side by side, as the settle and the readers.
  std::atomic<bool> go{false};
  std::thread mapper([&] {
    while (!go.load()) {
    }
    for (size_t from = 0; from < n; from += 4096) a.Prefault(from, from + 8192);
  });
  go.store(true);
  for (size_t i = 1000; i < n / 2; ++i) a[i] = i + 1;
  mapper.join();
  for (size_t i = 0; i < n / 2; ++i) ASSERT_EQ(a[i], i + 1) << i;
  a.Prefault(n / 2, a.capacity() + 100000);
  a.Prefault(a.capacity() + 5, a.capacity() + 10);
  ASSERT_TRUE(a.Resize(a.capacity()));
  for (size_t i = n / 2; i < a.size(); ++i) ASSERT_EQ(a[i], 0u) << i;
}

}  // namespace
}  // namespace readings
