#include "ui/collection.h"

#include <climits>
#include <cstdlib>
#include <cstring>

TCollection::TCollection(int aLimit, int aDelta) : delta(aDelta) {
  SetLimit(aLimit);
}

TCollection::~TCollection() {
  FreeAll();
  std::free(items);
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
  if (aLimit == 0) {
    std::free(items);
    items = nullptr;
    limit = 0;
    return true;
  }
  void* room = std::realloc(items, static_cast<size_t>(aLimit) * sizeof(void*));
  if (!room) return false;
  items = static_cast<void**>(room);
  limit = aLimit;
  return true;
}

int TCollection::NextLimit() const {
  long long step = delta > limit / 2 ? delta : limit / 2;
  if (step < 1) step = 1;
  long long next = static_cast<long long>(limit) + step;
  if (next > INT_MAX) next = INT_MAX;
  return next > limit ? static_cast<int>(next) : 0;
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
