#pragma once
// An array of plain values that grows to millions without copying them: a mapping of its own,
// grown in place (mremap), in small pages. A huge-page hint (as the item arrays of ui take)
// makes the kernel compact memory first, which costs several times the filling of the pages.
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

namespace readings {

// The largest mapping an array may take: tests lower it to run short of memory on purpose.
inline std::atomic<size_t> largestMapping{SIZE_MAX};

template <class T>
class GrowingArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  GrowingArray() = default;
  GrowingArray(GrowingArray&& other) noexcept { *this = std::move(other); }
  GrowingArray& operator=(GrowingArray&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(bytes_, other.bytes_);
    std::swap(owned_, other.owned_);
    return *this;
  }
  ~GrowingArray() {
    if (data_ && owned_) munmap(data_, bytes_);
  }

  // Room for `n` values inside another array's mapping (`at`, which must outlive this one),
  // in place of this array's values; beyond it the values move to a mapping of their own.
  void Borrow(T* at, size_t n) {
    *this = GrowingArray();
    data_ = at;
    capacity_ = n;
    bytes_ = n * sizeof(T);
    owned_ = false;
  }

  // False, with nothing added, when memory runs out.
  bool push_back(const T& value) {
    if (size_ == capacity_ && !Grow()) return false;
    data_[size_++] = value;
    return true;
  }
  // Room for one more value; false when memory runs out.
  bool ReserveOne() { return size_ < capacity_ || Grow(); }
  // Room for `n` values in all; false when memory runs out.
  bool Reserve(size_t n) { return n <= capacity_ || Grow(n * sizeof(T)); }
  // Exactly `n` values, those added zero (a fresh mapping's); false when memory runs out.
  bool Resize(size_t n) {
    if (!Reserve(n)) return false;
    size_ = n;
    return true;
  }
  // Gives the whole pages of values [from, to) back to the system; they read as zero after.
  void Discard(size_t from, size_t to) {
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data_ + from) + 4095) & ~uintptr_t{4095};
    const uintptr_t end =
        reinterpret_cast<uintptr_t>(data_ + std::min(to, size_)) & ~uintptr_t{4095};
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
  }
  // Maps the pages of values [from, to) of the room reserved writable, their values as they are,
  // ahead of the first writes: a fresh page read first and written after is mapped twice, the
  // second time with a flush of every core's address cache, tens of microseconds while other
  // threads of the process run. Any thread, while another writes the values; a kernel without
  // it leaves the faults to the writes.
  void Prefault(size_t from, size_t to) const {
    to = std::min(to, capacity_);
    if (!data_ || !owned_ || from >= to) return;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(data_ + from) & ~uintptr_t{4095};
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data_ + to) + 4095) & ~uintptr_t{4095};
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  // Whether the values lie in another array's mapping (Borrow).
  bool borrowed() const { return data_ && !owned_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  const T& back() const { return data_[size_ - 1]; }
  std::span<const T> span() const { return {data_, size_}; }
  operator std::span<const T>() const { return span(); }

 private:
  // Out of line: the rare call keeps push_back small enough for a loop over lines to take in.
  [[gnu::noinline, gnu::cold]] bool Grow(size_t least = 0) {
    size_t bytes = bytes_ < 65536 ? 65536 : bytes_ * 2;
    if (bytes < least) bytes = least;
    bytes = (bytes + 4095) / 4096 * 4096;
    if (bytes > largestMapping.load(std::memory_order_relaxed)) return false;
    if (!owned_) {
      GrowingArray own;
      if (!own.Grow(bytes)) return false;
      std::copy_n(data_, size_, own.data_);
      own.size_ = size_;
      *this = std::move(own);
      return true;
    }
    void* room = data_ ? mremap(data_, bytes_, bytes, MREMAP_MAYMOVE)
                       : mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) return false;
    data_ = static_cast<T*>(room);
    bytes_ = bytes;
    capacity_ = bytes / sizeof(T);
    return true;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t bytes_ = 0;
  bool owned_ = true;
};

}  // namespace readings
