// Handle lifecycle of SmartPtr over RefCount objects, and deleteAllAndClear.
#include <gtest/gtest.h>

#include <list>
#include <vector>

#include "core/delete_all_and_clear.h"
#include "core/smart_ptr.h"

namespace {

// A counted object that records its own destruction.
struct Probe : RefCount {
  // Keeps a pointer to a counter that the destructor raises, so a test can see exactly when and
  // how often an object is deleted.
  explicit Probe(int* deaths) : deaths(deaths) {}
  ~Probe() override { ++*deaths; }
  int* deaths;
};

// Exists only to check that a handle to a derived type converts to a handle to its base.
struct DerivedProbe : Probe {
  using Probe::Probe;
};

TEST(SmartPtr, EmptyHandlesCanBeCopiedAssignedAndDestroyed) {
  SmartPtr<Probe> a;
  SmartPtr<Probe> b(a);
  SmartPtr<Probe> c;
  c = a;
  c = static_cast<Probe*>(nullptr);
  EXPECT_TRUE(a.isNull());
  EXPECT_TRUE(b.isNull());
  EXPECT_FALSE(static_cast<bool>(c));
}

// Both self-assignment through an alias and assigning the raw pointer the handle already holds
// must leave the count at 1 and delete nothing.
TEST(SmartPtr, SelfAssignmentAndReassigningTheHeldPointerKeepTheCount) {
  int deaths = 0;
  Probe* p = new Probe(&deaths);
  SmartPtr<Probe> a(p);
  SmartPtr<Probe>& alias = a;
  a = alias;
  EXPECT_EQ(p->getRefCount(), 1);
  a = p;
  EXPECT_EQ(p->getRefCount(), 1);
  EXPECT_EQ(deaths, 0);
}

// The count lives in the object, so two handles built separately from one raw pointer share it: 2,
// then 1 after one handle is deleted, and the object dies only when the last handle lets go.
TEST(SmartPtr, TwoHandlesFromOneRawPointerShareTheObject) {
  int deaths = 0;
  Probe* p = new Probe(&deaths);
  auto* first = new SmartPtr<Probe>(p);
  SmartPtr<Probe> second(p);
  EXPECT_EQ(p->getRefCount(), 2);
  delete first;
  EXPECT_EQ(deaths, 0);
  EXPECT_EQ(p->getRefCount(), 1);
  second = static_cast<Probe*>(nullptr);
  EXPECT_EQ(deaths, 1);
}

// After the handle takes the new object, the old one's only reference is gone and it is deleted at
// once; the new object holds count 1.
TEST(SmartPtr, ReassigningTheOnlyHandleDeletesTheOldObjectAfterRaisingTheNew) {
  int oldDeaths = 0, newDeaths = 0;
  SmartPtr<Probe> a(new Probe(&oldDeaths));
  Probe* fresh = new Probe(&newDeaths);
  a = fresh;
  EXPECT_EQ(oldDeaths, 1);
  EXPECT_EQ(newDeaths, 0);
  EXPECT_EQ(fresh->getRefCount(), 1);
}

// The base handle and the derived handle count on the same object, so dropping either one alone is
// not enough to delete it.
TEST(SmartPtr, DerivedHandleConvertsToBaseAndSharesTheCount) {
  int deaths = 0;
  SmartPtr<DerivedProbe> d(new DerivedProbe(&deaths));
  SmartPtr<Probe> b(d);
  EXPECT_EQ(d->getRefCount(), 2);
  d = SmartPtr<DerivedProbe>();
  EXPECT_EQ(deaths, 0);
  b = SmartPtr<Probe>();
  EXPECT_EQ(deaths, 1);
}

// A new object starts at count 0, and release at that count deletes it.
TEST(RefCount, ReleaseAtCountZeroDeletes) {
  int deaths = 0;
  Probe* p = new Probe(&deaths);
  EXPECT_EQ(p->getRefCount(), 0);
  p->release();
  EXPECT_EQ(deaths, 1);
}

// A copied object starts with its own count of 0 rather than the source's 1, so handles to the
// source do not count the stack copy.
TEST(RefCount, CopyStartsWithItsOwnCount) {
  int deaths = 0;
  SmartPtr<Probe> a(new Probe(&deaths));
  Probe copy(*a);
  EXPECT_EQ(copy.getRefCount(), 0);
}

// Four entries include two nulls, and only the two objects are deleted. The vector ends empty but
// keeps the capacity reserved beforehand, and a list works as well.
TEST(DeleteAllAndClear, EmptyNullAndCapacity) {
  std::vector<Probe*> empty;
  deleteAllAndClear(empty);
  EXPECT_TRUE(empty.empty());

  int deaths = 0;
  std::vector<Probe*> v{new Probe(&deaths), nullptr, new Probe(&deaths), nullptr};
  v.reserve(16);
  const size_t capacity = v.capacity();
  deleteAllAndClear(v);
  EXPECT_EQ(deaths, 2);
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(v.capacity(), capacity);

  std::list<Probe*> l{new Probe(&deaths), nullptr};
  deleteAllAndClear(l);
  EXPECT_EQ(deaths, 3);
  EXPECT_TRUE(l.empty());
}

// Each element's destructor sees the container still holding the others.
struct Sibling {
  Sibling(std::vector<Sibling*>* owner, std::vector<size_t>* seen) : owner(owner), seen(seen) {}
  // Records the owning vector's size at the moment of deletion.
  virtual ~Sibling() { seen->push_back(owner->size()); }
  std::vector<Sibling*>* owner;
  std::vector<size_t>* seen;
};

// Both destructors see size 2, so every element is deleted before the container is cleared.
TEST(DeleteAllAndClear, DestructorsRunWhileTheContainerIsIntact) {
  std::vector<Sibling*> v;
  std::vector<size_t> seen;
  v.push_back(new Sibling(&v, &seen));
  v.push_back(new Sibling(&v, &seen));
  deleteAllAndClear(v);
  EXPECT_EQ(seen, (std::vector<size_t>{2, 2}));
}

}  // namespace
