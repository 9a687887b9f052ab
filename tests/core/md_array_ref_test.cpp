// Views: shapes, writing through to the source, broadcasting, and the lifetime of storage.
#include <gtest/gtest.h>

#include <vector>

#include "core/md_array_ref.h"
#include "md_test_support.h"

namespace {

using MDArray::ArrayRef;
using MDArray::Index;
using MDArray::Range;
using namespace mdtest;  // NOLINT: the shared test helpers
using View = ArrayRef<NodePtr>;

class MdArrayRef : public ::testing::Test {
protected:
  void TearDown() override { EXPECT_EQ(Node::live, 0) << "a node outlived every array and view"; }
  ScopedBase base_{1};
};

TEST_F(MdArrayRef, ViewsTakeTheStatedShapes) {
  const SelectionCase cases[] = {
      {"whole", {}, {3, 4}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"row 2", {at(2)}, {4}, {4, 5, 6, 7}},
      {"one element", {at(3), at(4)}, {1}, {11}},
      {"last column", {MDArray::all(), Range(MDArray::end())}, {3}, {3, 7, 11}},
      {"rows 3 and 1", {Range(Shape{3, 1})}, {2, 4}, {8, 9, 10, 11, 0, 1, 2, 3}},
  };
  NodeArray source = tagged({3, 4});
  for (const SelectionCase& c : cases) {
    const View view(source, c.ranges);
    EXPECT_EQ(view.shape(), c.shape) << c.name;
    EXPECT_EQ(view.size(), static_cast<long>(c.tags.size())) << c.name;
    EXPECT_EQ(tags(view), c.tags) << c.name;
  }
  const View grid(source, {Range(Shape{3, 1}), Range(Shape{2, 4})});
  EXPECT_EQ(grid.element(Shape{1, 2})->tag, 11);
  EXPECT_EQ(grid.element(Shape{2, 1})->tag, 1);
  // The sub-array of a view is a plain array of its own.
  const NodeArray copied = grid(at(2));
  EXPECT_EQ(tags(copied), (Tags{1, 3}));
  EXPECT_EQ(source[0]->getRefCount(), 1);  // views hold no count on the nodes
}

TEST_F(MdArrayRef, WritingThroughAViewWritesTheSource) {
  NodeArray source = tagged({3, 4});
  const View row(source, {at(2)});
  row[1] = new Node(50);
  EXPECT_EQ(source.element(Shape{2, 2})->tag, 50);

  // Several view positions may address one element.
  const View twice(source, {at(1), Range(Shape{3, 3})});
  twice[0] = new Node(60);
  EXPECT_EQ(twice.element(1u)->tag, 60);
  EXPECT_EQ(source.element(Shape{1, 3})->tag, 60);

  // A copy of a view shares its addresses.
  View copy = row;
  copy[0] = nullptr;
  EXPECT_TRUE(source.element(Shape{2, 1}).isNull());
}

TEST_F(MdArrayRef, BroadcastViewsRepeatTheSourceElements) {
  NodeArray line = tagged({3});
  const View rows = line.expand({2, 3});
  EXPECT_EQ(rows.shape(), (Shape{2, 3}));
  EXPECT_EQ(tags(rows), (Tags{0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(line.shape(), (Shape{3}));
  rows[4] = new Node(70);
  EXPECT_EQ(line.element(1u)->tag, 70);
  EXPECT_EQ(rows.element(1u)->tag, 70);

  NodeArray single = tagged({1});
  const View square = single.expand({2, 2});
  EXPECT_EQ(square.size(), 4);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(&square[i], &single[0]);
}

TEST_F(MdArrayRef, AViewOutlivesTheArrayItWasTakenFrom) {
  View view;
  View broadcast;
  {
    NodeArray source = tagged({2, 3});
    view = View(source, {at(2)});
    broadcast = source.expand({2, 2, 3});
  }
  EXPECT_EQ(Node::live, 6);
  EXPECT_EQ(tags(view), (Tags{3, 4, 5}));
  view[0] = new Node(80);
  EXPECT_EQ(broadcast.element(Shape{2, 2, 1})->tag, 80);
  view = View();
  EXPECT_EQ(Node::live, 6);  // the broadcast view still holds the storage
  broadcast = View();
  EXPECT_EQ(Node::live, 0);
}

TEST_F(MdArrayRef, AViewOfRebuiltStorageRaisesInsteadOfFollowingStaleAddresses) {
  NodeArray source = tagged({4});
  const View view(source, {});
  source.resize({2});  // cut in place: the first two addresses still hold
  EXPECT_EQ(view.element(1u)->tag, 1);
  EXPECT_EQ(errorOf([&] { view.element(2u); }), "access violation, out of bounds");

  source.resize({1000});  // the element vector moves
  EXPECT_EQ(errorOf([&] { view[0]; }), "access violation, out of bounds");
  EXPECT_EQ(errorOf([&] { view.element(Shape{1}); }), "access violation, out of bounds");

  NodeArray matrix = tagged({2, 3});
  const View all(matrix, {});
  matrix.getData()->transpose();
  EXPECT_EQ(errorOf([&] { tags(all); }), "access violation, out of bounds");
}

}  // namespace
