/*
 * Keeps an array of item pointers on the malloc heap while it is small and in an anonymous mapping
 * once it reaches kMappedBytes. Insert asks NextLimit for a larger room when count meets limit,
 * and SetLimit chooses the storage and carries the items over. The member mapped_ records which
 * kind is in use, and ReleaseItems relies on it to give the array back the right way. A failed
 * resize leaves the old array and limit in force.
 */
#include "ui/collection.h"

#include <sys/mman.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Item arrays from this size on live in a room of their own (ResizeRoom).
constexpr size_t kMappedBytes = 4u << 20;
constexpr size_t kHugePage = 2u << 20;
constexpr size_t kPage = 4096;

}  // namespace

TCollection::TCollection(int aLimit, int aDelta) : delta(aDelta) {
  SetLimit(aLimit);
}

TCollection::~TCollection() {
  FreeAll();
  ReleaseItems();
}

void TCollection::Insert(void* item) {
  if (count == limit) {
    int next = NextLimit();
    if (next == 0 || !SetLimit(next)) {
      FreeItem(item);
      return;
    }
  }
  items[count++] = item;
}

void TCollection::FreeItem(void*) {}

void TCollection::FreeAll() {
  for (int i = 0; i < count; ++i) FreeItem(items[i]);
  count = 0;
}

bool TCollection::SetLimit(int aLimit) {
  if (aLimit < count) aLimit = count;
  if (aLimit == limit) return true;
  size_t bytes = static_cast<size_t>(aLimit) * sizeof(void*);
  // With 8-byte pointers the switch to a mapping comes at 524,288 items.
  if (bytes >= kMappedBytes) return MapItems(bytes);
  if (bytes == 0) {
    ReleaseItems();
    limit = 0;
    return true;
  }
  void* room;
  // realloc must not be given a mapped address, so the items are copied to a new block before the
  // mapping goes.
  if (mapped_ > 0) {  // back from a mapping to the heap
    room = std::malloc(bytes);
    if (!room) return false;
    std::memcpy(room, items, static_cast<size_t>(count) * sizeof(void*));
    ReleaseItems();
  } else {
    room = std::realloc(items, bytes);
    if (!room) return false;
  }
  items = static_cast<void**>(room);
  limit = aLimit;
  return true;
}

bool TCollection::MapItems(size_t bytes) {
  void* room = ResizeRoom(mapped_ > 0 ? items : nullptr, mapped_, bytes);
  if (!room) return false;
  if (mapped_ == 0) {
    if (count > 0) std::memcpy(room, items, static_cast<size_t>(count) * sizeof(void*));
    std::free(items);
  }
  items = static_cast<void**>(room);
  mapped_ = bytes;
  size_t room_items = bytes / sizeof(void*);
  // ResizeRoom has rounded `bytes` up, so limit may exceed what was asked for.
  limit = room_items > INT_MAX ? INT_MAX : static_cast<int>(room_items);
  return true;
}

void TCollection::ReleaseItems() {
  if (mapped_ > 0)
    FreeRoom(items, mapped_);
  else
    std::free(items);
  items = nullptr;
  mapped_ = 0;
}

int TCollection::NextLimit() const {
  // Limit 100 with delta 10 steps by 50 to 150; limit 10 with delta 16 goes to 26.
  long long step = delta > limit / 2 ? delta : limit / 2;
  if (step < 1) step = 1;
  long long next = static_cast<long long>(limit) + step;
  if (next > INT_MAX) next = INT_MAX;
  return next > limit ? static_cast<int>(next) : 0;
}

void* ResizeRoom(void* room, size_t oldBytes, size_t& bytes) {
  const size_t unit = bytes >= kHugePage ? kHugePage : kPage;
  // A request of 5,000,000 bytes becomes three units of 2 MiB, 6,291,456 bytes.
  bytes = (bytes + unit - 1) / unit * unit;
  void* to = room
                 ? mremap(room, oldBytes, bytes, MREMAP_MAYMOVE)
                 : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (to == MAP_FAILED) return nullptr;
  if (unit == kHugePage) madvise(to, bytes, MADV_HUGEPAGE);  // a hint: works all the same without
  return to;
}

void FreeRoom(void* room, size_t bytes) {
  if (room) munmap(room, bytes);
}

char* NewStr(std::string_view s) {
  size_t n = s.size() < 255 ? s.size() : 255;
  if (n == 0) return nullptr;
  char* p = static_cast<char*>(std::malloc(n + 1));
  if (!p) return nullptr;
  p[0] = static_cast<char>(n);
  std::memcpy(p + 1, s.data(), n);
  return p;
}

void DisposeStr(char* p) {
  std::free(p);
}
