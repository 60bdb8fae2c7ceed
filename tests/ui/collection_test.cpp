// The framework's collection and its length-prefixed strings.
#include "ui/collection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records what it is asked to free, as an owning collection would free it.
class Recording : public TCollection {
 public:
  Recording(int limit, int delta, std::vector<void*>& freed)
      : TCollection(limit, delta), freed_(freed) {}
  // FreeAll has to be called here: once the base destructor runs, a virtual call no longer reaches
  // this class's FreeItem.
  ~Recording() override { FreeAll(); }
  void FreeItem(void* item) override { freed_.push_back(item); }

 private:
  // A reference to the test's own vector, so the record can still be read after the collection is
  // destroyed.
  std::vector<void*>& freed_;
};

// Turns a number into a pointer that is stored and compared but not dereferenced.
void* Item(intptr_t i) {
  return reinterpret_cast<void*>(i);
}

TEST(Collection, KeepsItemsInOrderPastAnyFixedLimit) {
  TCollection c(5, 5);
  EXPECT_EQ(c.limit, 5);
  // The sixth item does not fit in 5, so the limit goes up by the step of 5 to 10.
  for (int i = 1; i <= 6; ++i) c.Insert(Item(i));
  EXPECT_EQ(c.limit, 10) << "a small collection grows by its step";
  for (int i = 7; i <= 100000; ++i) c.Insert(Item(i));
  ASSERT_EQ(c.count, 100000);
  EXPECT_GE(c.limit, c.count);
  for (int i = 0; i < c.count; i += 997) EXPECT_EQ(c.At(i), Item(i + 1));
  EXPECT_EQ(c.At(99999), Item(100000));
  EXPECT_EQ(c.At(-1), nullptr);
  EXPECT_EQ(c.At(100000), nullptr);
}

TEST(Collection, KeepsItsItemsWhenALargeListMovesToAMappingAndBack) {
  TCollection c(5, 5);
  for (int i = 1; i <= 1500000; ++i) c.Insert(Item(i));
  ASSERT_EQ(c.count, 1500000);
  for (int i = 0; i < c.count; i += 4999) ASSERT_EQ(c.At(i), Item(i + 1));
  EXPECT_EQ(c.At(1499999), Item(1500000));

  TCollection small(3, 1);
  for (int i = 1; i <= 3; ++i) small.Insert(Item(i));
  // Room is asked for far above and close to the three items held, in both directions, so the
  // items must survive growing as well as shrinking.
  for (int room : {2000000, 3000000, 3, 1000000, 4}) {
    ASSERT_TRUE(small.SetLimit(room));
    EXPECT_GE(small.limit, room);
    EXPECT_EQ(small.At(0), Item(1));
    EXPECT_EQ(small.At(2), Item(3));
  }
  small.Insert(Item(4));
  small.Insert(Item(5));
  EXPECT_EQ(small.At(4), Item(5));
}

TEST(Collection, GrowsFromNoRoomAndNoStep) {
  // Limit plus step would stay 0 here, so Insert has to find its room in another way.
  TCollection c(0, 0);
  for (int i = 1; i <= 3; ++i) c.Insert(Item(i));
  EXPECT_EQ(c.count, 3);
  EXPECT_EQ(c.At(2), Item(3));
  EXPECT_TRUE(c.SetLimit(1));
  EXPECT_EQ(c.limit, 3) << "room never drops below the items held";
}

TEST(Collection, FreesEveryItemOnceOnFreeAllAndOnDestruction) {
  std::vector<void*> freed;
  {
    Recording c(2, 1, freed);
    c.Insert(Item(1));
    // A null item takes a place and is passed to FreeItem like the others.
    c.Insert(nullptr);
    c.FreeAll();
    EXPECT_EQ(c.count, 0);
    EXPECT_EQ(freed, (std::vector<void*>{Item(1), nullptr}));
    // The collection stays usable after FreeAll; its destructor then frees just the three newer
    // items.
    c.Insert(Item(3));
    c.Insert(Item(4));
    c.Insert(Item(5));
  }
  EXPECT_EQ(freed, (std::vector<void*>{Item(1), nullptr, Item(3), Item(4), Item(5)}));
}

TEST(Collection, NewStrHoldsAtMost255CharactersAndNothingForAnEmptyText) {
  struct Case {
    std::string text;
    std::string held;
  };
  // 258 characters: the length sits in one byte, so the last three are cut off.
  const std::string longText = std::string(255, 'a') + "bcd";
  for (const Case& c : std::vector<Case>{{"", ""},
                                         {"x", "x"},
                                         {std::string("a\0b", 3), std::string("a\0b", 3)},
                                         {std::string(255, 'z'), std::string(255, 'z')},
                                         {longText, std::string(255, 'a')}}) {
    char* s = NewStr(c.text);
    EXPECT_EQ(s == nullptr, c.held.empty());
    if (s) {
      // The cast matters above 127: where char is signed, a length of 255 would read as -1.
      EXPECT_EQ(static_cast<unsigned char>(s[0]), c.held.size());
    }
    EXPECT_EQ(StrView(s), c.held);
    DisposeStr(s);
  }
  DisposeStr(nullptr);
  EXPECT_TRUE(StrView(nullptr).empty());
}

TEST(Collection, StringsInACollectionThatFreesThem) {
  class Strings : public TCollection {
   public:
    Strings() : TCollection(1, 1) {}
    ~Strings() override { FreeAll(); }
    void FreeItem(void* item) override { DisposeStr(static_cast<char*>(item)); }
  } strings;
  // NewStr gives null for the empty text, yet the count reaches 3 and "third" keeps index 2.
  for (const char* text : {"first", "", "third"}) strings.Insert(NewStr(text));
  EXPECT_EQ(strings.count, 3);
  EXPECT_EQ(StrView(static_cast<char*>(strings.At(0))), "first");
  EXPECT_EQ(strings.At(1), nullptr);
  EXPECT_EQ(StrView(static_cast<char*>(strings.At(2))), "third");
}

}  // namespace
