#pragma once
// An ordered list of untyped items that it owns, and the length-prefixed strings kept in it.
#include <cstddef>
#include <string_view>

class TCollection {
 public:
  // Room for `aLimit` items to begin with; a full collection grows by `aDelta` items, or by half
  // its room when that is more, so that appending stays cheap however many items there are.
  TCollection(int aLimit, int aDelta);
  // Frees every item through FreeItem. C++ calls no override from a base destructor: a derived
  // collection whose FreeItem does work calls FreeAll in its own destructor.
  virtual ~TCollection();
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  // The item at `index`; nullptr outside 0 .. count − 1.
  void* At(int index) const { return index >= 0 && index < count ? items[index] : nullptr; }
  // Appends `item` and owns it. When memory runs out the item is freed and count stays.
  virtual void Insert(void* item);
  // Releases one item; the collection itself holds nothing that it could release.
  virtual void FreeItem(void* item);
  // Frees every item and empties the collection; the room stays.
  void FreeAll();
  // Sets the room for items, never below count; false when memory runs out.
  bool SetLimit(int aLimit);

  int count = 0;
  int limit = 0;
  int delta;

 protected:
  // The room to grow to when the collection is full; 0 when it cannot grow any more.
  int NextLimit() const;
  void** items = nullptr;

 private:
  bool MapItems(size_t bytes);
  void ReleaseItems();
  size_t mapped_ = 0;  // bytes mapped for a large item array, else 0
};

// Room for a large array: an anonymous mapping that grows in place or moves without copying,
// on huge pages where the system grants them, so that millions of entries cost a few page
// faults instead of thousands. Makes a room (`room` nullptr) or resizes one of `oldBytes`;
// rounds `bytes` up to what it maps. nullptr when memory runs out; the old room then stays.
void* ResizeRoom(void* room, size_t oldBytes, size_t& bytes);
void FreeRoom(void* room, size_t bytes);

// A string of at most 255 characters (a longer text keeps its first 255), its first byte the
// length, allocated to its exact size; nullptr for an empty string (and when memory runs out).
char* NewStr(std::string_view s);
// Releases a string of NewStr; accepts nullptr.
void DisposeStr(char* p);
// The characters of a length-prefixed string; empty for nullptr.
inline std::string_view StrView(const char* p) {
  return p ? std::string_view(p + 1, static_cast<unsigned char>(p[0])) : std::string_view();
}
