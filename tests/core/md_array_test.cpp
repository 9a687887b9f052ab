// Arrays: construction, element access, sub-arrays, shared resizing, element types, errors.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/md_array.h"
#include "core/md_array_ref.h"
#include "md_test_support.h"
#include "tasks/buffer.h"

namespace {

using MDArray::Array;
using MDArray::ArrayRef;
using MDArray::Index;
using MDArray::Range;
using namespace mdtest;  // NOLINT: the shared test helpers

// Every test runs with index base 1 through base_, and TearDown checks that each Node made was
// released, so a leaked reference fails the test that caused it.
class MdArray : public ::testing::Test {
protected:
  void TearDown() override { EXPECT_EQ(Node::live, 0) << "a node outlived every array"; }
  ScopedBase base_{1};
};

TEST_F(MdArray, ConstructionFromShapesGivesDefaultElements) {
  struct Case {
    Shape shape;
    long size;
  };
  // An empty shape holds no elements, not one; any zero extent also gives size 0, and here only
  // the all-ones shape gives a single element.
  const Case cases[] = {{{}, 0}, {{4}, 4}, {{2, 3}, 6}, {{2, 0, 3}, 0}, {{1, 1, 1}, 1}};
  for (const Case& c : cases) {
    const NodeArray nodes(c.shape);
    const Array<double*> addresses(c.shape);
    const Array<Buffer> buffers(c.shape);
    EXPECT_EQ(nodes.size(), c.size);
    EXPECT_EQ(nodes.shape(), c.shape);
    EXPECT_EQ(nodes.getData()->elements.size(), static_cast<size_t>(c.size));
    // Default elements are null handles, null pointers, and buffers that are empty, have capacity
    // 0 and start dirty.
    for (unsigned i = 0; i < c.size; ++i) {
      EXPECT_TRUE(nodes[i].isNull());
      EXPECT_EQ(addresses[i], nullptr);
      const Buffer& b = buffers[i];
      EXPECT_TRUE(b.values.empty());
      EXPECT_EQ(b.capacity, 0u);
      EXPECT_EQ(b.overwriteCount, 0);
      EXPECT_EQ(b.index, 0u);
      EXPECT_FALSE(b.wrapped);
      EXPECT_TRUE(b.dirty);
    }
  }
  // A default-constructed array has no storage at all, unlike an array built from an empty shape.
  const NodeArray none;
  EXPECT_EQ(none.size(), 0);
  EXPECT_TRUE(none.getData().isNull());
}

TEST_F(MdArray, ElementsAreRowMajorInBaseCoordinates) {
  NodeArray a = tagged({2, 3});
  // Storage is row-major with the last index moving fastest, so (1,3) is flat position 2 and (2,1)
  // is flat position 3.
  const std::vector<Shape> indexes{{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {2, 3}};
  for (size_t i = 0; i < indexes.size(); ++i) {
    EXPECT_EQ(a.element(indexes[i])->tag, static_cast<int>(i));
    EXPECT_EQ(a(indexes[i]).get(), a[static_cast<unsigned>(i)].get());
  }
  {
    ScopedBase zero(0);  // the base is read at every access
    // With base 0, (1,0) is the second row's first column, tag 3, and (0,2) is flat position 2,
    // which reads as (1,3) again once base 1 is restored.
    EXPECT_EQ(a.element({1, 0})->tag, 3);
    a({0, 2}) = new Node(42);
  }
  EXPECT_EQ(a.element(2u)->tag, 42);
}

TEST_F(MdArray, CopiesShareStorageAndSeeWritesAndResizes) {
  NodeArray a = tagged({2, 3});
  // A copy shares the storage object, so writes through either handle are seen by both.
  NodeArray b = a;
  b[4] = new Node(40);
  EXPECT_EQ(a.element(4u)->tag, 40);

  b.resize({3, 2});  // flat positions are kept, not index vectors
  EXPECT_EQ(a.shape(), (Shape{3, 2}));
  EXPECT_EQ(tags(a), (Tags{0, 1, 2, 3, 40, 5}));

  a.resize({2, 4});  // grows with null handles at the end
  // The two new positions hold null handles, which tags shows as -1.
  EXPECT_EQ(tags(b), (Tags{0, 1, 2, 3, 40, 5, -1, -1}));
  a.resize({1, 2});  // the surplus is released
  EXPECT_EQ(Node::live, 2);
  EXPECT_EQ(tags(b), (Tags{0, 1}));
  // Resizing to an empty shape gives size 0 and releases every node.
  a.resize({});
  EXPECT_EQ(b.size(), 0);
  EXPECT_TRUE(b.getData()->elements.empty());
  EXPECT_EQ(Node::live, 0);

  // Resizing an array without storage creates that storage.
  NodeArray fresh;
  fresh.resize({2});
  EXPECT_EQ(fresh.size(), 2);
}

TEST_F(MdArray, SubArraysSelectCopiesWithTheStatedShapes) {
  const Index b = MDArray::begin();
  const Index e = MDArray::end();
  // With base 1, "list and stepped interval" takes rows 3 then 1 and, stepping 3 from the first to
  // the last column, columns 1 and 4, giving 8, 11, 0, 3; a fixed position drops its dimension, so
  // "row 2" has shape {4}, yet a single element keeps shape {1}.
  const SelectionCase cases[] = {
      {"row 2", {at(2)}, {4}, {4, 5, 6, 7}},
      {"one element", {at(2), at(3)}, {1}, {6}},
      {"whole", {}, {3, 4}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"column 2", {MDArray::all(), at(2)}, {3}, {1, 5, 9}},
      {"list and stepped interval",
       {Range(Shape{3, 1}), interval(b, e, 3)},
       {2, 2},
       {8, 11, 0, 3}},
      {"repeated position", {Range(Shape{2, 2}), at(4)}, {2}, {7, 7}},
      {"last two columns backwards", {at(1), interval(e, Index(1, 1, 0), -1)}, {2}, {3, 2}},
      {"step 3 over 4 columns", {MDArray::all(), interval(b, e, 3)}, {3, 2}, {0, 3, 4, 7, 8, 11}},
      {"step 2 over 3 rows", {interval(b, e, 2)}, {2, 4}, {0, 1, 2, 3, 8, 9, 10, 11}},
      // 2 does not divide the distance 3 between the ends: nothing is selected or read.
      {"step 2 over 4 columns", {MDArray::all(), interval(b, e, 2)}, {3, 0}, {}},
  };
  const NodeArray source = tagged({3, 4});
  for (const SelectionCase& c : cases) {
    // Each selection builds new storage, which the differing data pointers below confirm.
    const NodeArray part = source(c.ranges);
    EXPECT_EQ(part.shape(), c.shape) << c.name;
    EXPECT_EQ(part.size(), static_cast<long>(c.tags.size())) << c.name;
    EXPECT_EQ(tags(part), c.tags) << c.name;
    EXPECT_NE(part.getData().get(), source.getData().get()) << c.name;
  }
  // Nodes are shared, not duplicated: the whole copy raises every count.
  const NodeArray whole = source();
  EXPECT_EQ(source[0]->getRefCount(), 2);
  EXPECT_EQ(Node::live, 12);

  // The six-range form skips empty ranges wherever they stand.
  EXPECT_EQ(tags(source(Range(), at(3), Range(), at(2))), tags(source({at(3), at(2)})));
  // Selecting the whole of a {1, 4} array drops the extent-1 dimension and leaves shape {4}.
  EXPECT_EQ(tags(tagged({1, 4})()), (Tags{0, 1, 2, 3}));
  EXPECT_EQ(tagged({1, 4})().shape(), (Shape{4}));
}

TEST_F(MdArray, ConcatenationAppendsAlongTheLastDimension) {
  NodeArray a = tagged({3});
  // Concatenation joins along the last dimension: {3} with {2} gives {5}, and for {2,3} with {2,4}
  // each row is extended, so row 1 reads 0, 1, 2, 10, 11, 12, 13.
  a.getData()->concatenate(tagged({2}));
  EXPECT_EQ(a.shape(), (Shape{5}));
  EXPECT_EQ(tags(a), (Tags{0, 1, 2, 0, 1}));

  NodeArray m = tagged({2, 3});
  NodeArray n = tagged({2, 4});
  for (unsigned i = 0; i < 8; ++i) n[i]->tag += 10;
  m.getData()->concatenate(n);
  EXPECT_EQ(m.shape(), (Shape{2, 7}));
  EXPECT_EQ(m.size(), 14);
  EXPECT_EQ(tags(m), (Tags{0, 1, 2, 10, 11, 12, 13, 3, 4, 5, 14, 15, 16, 17}));

  // With itself, and with a view (the other array is read through its interface).
  NodeArray s = tagged({2, 2});
  // Joined to itself, each row of the {2,2} array repeats: 0, 1, 0, 1, then 2, 3, 2, 3.
  s.getData()->concatenate(s);
  EXPECT_EQ(tags(s), (Tags{0, 1, 0, 1, 2, 3, 2, 3}));
  NodeArray t = tagged({2, 1});
  NodeArray u = tagged({2, 3});
  // The view takes columns 3 and 1 of u, giving rows (2,0) and (5,3), which are appended to t's
  // rows 0 and 1.
  t.getData()->concatenate(ArrayRef<NodePtr>(u, {MDArray::all(), Range(Shape{3, 1})}));
  EXPECT_EQ(tags(t), (Tags{0, 2, 0, 1, 5, 3}));
}

TEST_F(MdArray, TranspositionReversesTheAxes) {
  NodeArray m = tagged({2, 3});
  const NodeArray before = m();
  m.getData()->transpose();
  EXPECT_EQ(m.shape(), (Shape{3, 2}));
  for (long i = 1; i <= 2; ++i) {
    // After transposing, element (j,i) is the same node that element (i,j) was before.
    for (long j = 1; j <= 3; ++j) EXPECT_EQ(m.element({j, i}), before.element({i, j}));
  }
  NodeArray cube = tagged({2, 3, 4});
  cube.getData()->transpose();
  EXPECT_EQ(cube.shape(), (Shape{4, 3, 2}));
  // Position (4,1,2) of the transposed cube is (2,1,4) of the original, flat position 1·12 + 0·4 +
  // 3 = 15 in the row-major {2,3,4} layout.
  EXPECT_EQ(cube.element({4, 1, 2})->tag, 1 * 12 + 0 * 4 + 3);

  NodeArray line = tagged({4});
  // Reversing a single axis changes neither the shape nor the order.
  line.getData()->transpose();
  EXPECT_EQ(line.shape(), (Shape{4}));
  EXPECT_EQ(tags(line), (Tags{0, 1, 2, 3}));
}

TEST_F(MdArray, ExpansionOfAddressesBroadcastsByTrailingDimensions) {
  double values[3] = {1.0, 2.0, 3.0};
  Array<double*> row(Shape{3});
  for (unsigned i = 0; i < 3; ++i) row[i] = &values[i];
  // The {3} row repeats along the new leading dimension, so flat position i points at values[i %
  // 3]; expansion copies the addresses, not the doubles.
  row.getData()->expand({2, 3});
  EXPECT_EQ(row.shape(), (Shape{2, 3}));
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(row[i], &values[i % 3]);

  Array<double*> single(Shape{1});
  single[0] = &values[1];
  single.getData()->expand({2, 2});
  EXPECT_EQ(single.size(), 4);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(single[i], &values[1]);
  *single[3] = 7.0;
  EXPECT_EQ(values[1], 7.0);
}

TEST_F(MdArray, CopyFromAnyArrayIsIndependentStorage) {
  NodeArray source = tagged({2, 3});
  const ArrayRef<NodePtr> view(source, {MDArray::all(), Range(Shape{3, 1})});
  // Building storage from a view copies its handles into independent storage, so replacing an
  // element of the copy leaves the source untouched; columns 3 and 1 of both rows give 2, 0, 5, 3.
  NodeArray copy(new MDArray::Data<NodePtr>(view));
  EXPECT_EQ(copy.shape(), (Shape{2, 2}));
  EXPECT_EQ(tags(copy), (Tags{2, 0, 5, 3}));
  copy[0] = new Node(99);
  EXPECT_EQ(source.element(2u)->tag, 2);

  // Copying an array of empty shape gives size 0.
  const NodeArray empty(new MDArray::Data<NodePtr>(NodeArray(Shape{})));
  EXPECT_EQ(empty.size(), 0);
}

TEST_F(MdArray, BuffersAreCopiedByValueWithEveryCounterAndFlag) {
  Array<Buffer> buffers(Shape{2});
  Buffer& first = buffers[0];
  first.values = {1.5, 2.5, 3.5};
  first.capacity = 3;
  first.overwriteCount = 2;
  first.index = 1;
  first.wrapped = true;
  first.dirty = false;

  // Buffers are copied by value: changing the source's values afterwards leaves the copy's 1.5 in
  // place, and every counter and flag carries over.
  const Array<Buffer> copy(new MDArray::Data<Buffer>(buffers));
  buffers[0].values[0] = -1.0;
  const Buffer& copied = copy[0];
  EXPECT_EQ(copied.values, (std::vector<double>{1.5, 2.5, 3.5}));
  EXPECT_EQ(copied.capacity, 3u);
  EXPECT_EQ(copied.overwriteCount, 2);
  EXPECT_EQ(copied.index, 1u);
  EXPECT_TRUE(copied.wrapped);
  EXPECT_FALSE(copied.dirty);

  buffers.getData()->concatenate(copy);  // grows by copies; the old storage is freed
  buffers.resize({5});                   // new elements are default buffers
  // After concatenation, flat positions 2 and 3 are the copies, so position 3 (flat 2) has index
  // 1, and position 5 is a new default buffer with index 0.
  EXPECT_EQ(buffers[2].values[0], 1.5);
  EXPECT_TRUE(buffers[4].dirty);
  EXPECT_EQ(buffers[4].capacity, 0u);
  EXPECT_EQ(buffers(at(3)).element(0u).index, 1u);
  EXPECT_EQ(buffers(at(5)).element(0u).index, 0u);
}

// Every fixed message of the library, each from the misuse that raises it.
TEST_F(MdArray, MisuseRaisesTheFixedMessages) {
  struct Case {
    const char* name;
    std::function<void()> misuse;
    const char* message;
  };
  // Messages are compared verbatim, so they must match the library text character for character.
  const char* outOfBounds = "access violation, out of bounds";
  const Index b = MDArray::begin();
  const Index e = MDArray::end();
  // The two types treat empty selections differently: a sub-array whose stepped interval misses
  // its end gives size 0, but the same range for a view raises "invalid index received", and an
  // empty Range() raises different messages in a sub-array and in a view.
  const Case cases[] = {
      {"flat access past the end", [] { tagged({2, 3})[6]; }, outOfBounds},
      {"flat element past the end", [] { tagged({2}).element(2u); }, outOfBounds},
      {"data access past the end", [] { MDArray::Data<NodePtr>()[0]; }, outOfBounds},
      {"index below the base", [] { tagged({2, 3}).element({0, 1}); }, outOfBounds},
      {"index past the extent", [] { tagged({2, 3})({3, 1}); }, outOfBounds},
      {"second index past the extent", [] { tagged({2, 3})({1, 4}); }, outOfBounds},
      {"array without dimensions", [] { NodeArray(Shape{}).element(std::vector<long>{}); }, outOfBounds},
      {"extent 0", [] { tagged({0}).element(Shape{1}); }, outOfBounds},
      {"listed position outside the source", [] { tagged({4})(Range(Shape{5})); }, outOfBounds},
      {"view position outside the source",
       [] {
         NodeArray a = tagged({4});
         // The view is checked when it is built: position 5 is past extent 4 before any element is
         // read.
         ArrayRef<NodePtr>(a, {Range(Shape{2, 5})});
       },
       outOfBounds},
      {"view flat access past the end",
       [] {
         NodeArray a = tagged({4});
         // A view of one position has size 1, so flat index 1 is past its end.
         ArrayRef<NodePtr>(a, {at(2)})[1];
       },
       outOfBounds},
      {"view element past the end",
       [] {
         NodeArray a = tagged({4});
         // The whole view of four elements has flat positions 0 to 3.
         ArrayRef<NodePtr>(a, {})[4];
       },
       outOfBounds},
      {"view without data, flat", [] { ArrayRef<NodePtr>()[0]; }, outOfBounds},
      {"view without data, element", [] { ArrayRef<NodePtr>().element(0u); }, outOfBounds},
      {"view without data, index", [] { ArrayRef<NodePtr>().element(Shape{1}); }, outOfBounds},
      {"array without data, flat", [] { NodeArray()[0]; }, outOfBounds},
      {"array without data, element", [] { NodeArray().element(0u); }, outOfBounds},
      {"array without data, index", [] { NodeArray()(Shape{1}); }, outOfBounds},
      {"index vector too short", [] { tagged({2, 3}).element(Shape{1}); }, "number of indexes does not match"},
      {"index vector too long", [] { tagged({2})(Shape{1, 1}); }, "number of indexes does not match"},
      {"view index vector too short",
       [] {
         NodeArray a = tagged({2, 3});
         ArrayRef<NodePtr>(a, {}).element(Shape{1});
       },
       "number of indexes does not match"},
      {"three ranges on two dimensions",
       [] { tagged({2, 3})({at(1), at(1), at(1)}); },
       "too many indexes"},
      {"three ranges for a view",
       [] {
         NodeArray a = tagged({2, 3});
         ArrayRef<NodePtr>(a, {at(1), at(1), at(1)});
       },
       "too many indexes"},
      {"empty range in a selection", [] { tagged({2, 3})({at(1), Range()}); }, "invalid range received"},
      {"empty range for a view",
       [] {
         NodeArray a = tagged({2, 3});
         ArrayRef<NodePtr>(a, {Range()});
       },
       "invalid index received"},
      {"view range resolving empty",
       [b, e] {
         NodeArray a = tagged({4});
         ArrayRef<NodePtr>(a, {interval(b, e, 2)});
       },
       "invalid index received"},
      {"view of an empty array",
       [] {
         NodeArray a(Shape{0});
         ArrayRef<NodePtr>(a, {});
       },
       "cannot expand empty array"},
      {"view of an array without data",
       [] {
         NodeArray a;
         ArrayRef<NodePtr>(a, {});
       },
       "cannot expand empty array"},
      {"concatenate a different leading extent",
       [] { tagged({2, 3}).getData()->concatenate(tagged({3, 3})); },
       "cannot concatenates incompatible arrays"},
      {"concatenate a different number of dimensions",
       [] { tagged({3}).getData()->concatenate(tagged({2, 3})); },
       "cannot concatenates incompatible arrays"},
      {"concatenate without dimensions",
       [] { NodeArray(Shape{}).getData()->concatenate(NodeArray(Shape{})); },
       "cannot concatenates incompatible arrays"},
      {"expand data to fewer dimensions",
       [] { tagged({2, 3}).getData()->expand({3}); },
       "too few indexes"},
      {"expand data to an incompatible shape",
       [] { tagged({3}).getData()->expand({2, 4}); },
       "trying to expand to an incompatible shape"},
      {"broadcast view to fewer dimensions", [] { tagged({2, 3}).expand({3}); }, "too few indexes"},
      {"broadcast view to an incompatible shape",
       [] { tagged({3}).expand({2, 4}); },
       "trying to expand to an incompatible shape"},
      {"broadcast view without data", [] { NodeArray().expand({2}); }, "trying to expand a null array"},
      {"broadcast view of size 0", [] { NodeArray(Shape{0}).expand({2, 0}); }, "trying to expand a null array"},
      {"shape of a view without data",
       [] { ArrayRef<NodePtr>().shape(); },
       "access violation, required shape of null array"},
      {"shape of an array without data",
       [] { NodeArray().shape(); },
       "access violation, required shape of null array"},
      {"sub-array of an array without data",
       [] { NodeArray()(); },
       "access violation, required shape of null array"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf(c.misuse), c.message) << c.name;
  // Asking a view without data for its size gives 0 instead of raising, unlike asking for its
  // shape.
  EXPECT_EQ(ArrayRef<NodePtr>().size(), 0);
}

TEST_F(MdArray, FailedOperationsLeaveTheirArraysAsTheyWere) {
  NodeArray m = tagged({2, 3});
  EXPECT_NE(errorOf([&] { m.getData()->concatenate(tagged({3, 3})); }), "<no error>");
  EXPECT_NE(errorOf([&] { m.getData()->expand({2, 4}); }), "<no error>");
  EXPECT_NE(errorOf([&] { m(Range(Shape{1, 9})); }), "<no error>");
  // After the failed concatenation, expansion and selection, the shape and order are unchanged.
  EXPECT_EQ(m.shape(), (Shape{2, 3}));
  EXPECT_EQ(tags(m), (Tags{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(m[0]->getRefCount(), 1);  // the discarded selection let go
}

}  // namespace
