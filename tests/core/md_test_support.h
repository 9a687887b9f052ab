// Shared helpers of the array tests: a scoped index base, a counted element, error capture.
#ifndef TESTS_CORE_MD_TEST_SUPPORT_H
#define TESTS_CORE_MD_TEST_SUPPORT_H

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/md_array.h"
#include "core/md_base.h"
#include "core/md_error.h"
#include "core/md_range.h"
#include "core/smart_ptr.h"

namespace mdtest {

// Sets the process-wide index base for one test and puts the old one back.
class ScopedBase {
public:
  explicit ScopedBase(int base) : old_(MDArray::getBase()) { MDArray::setBase(base); }
  ~ScopedBase() { MDArray::setBase(old_); }

private:
  int old_;
};

// A counted stand-in element that carries a tag and counts the live instances.
struct Node : RefCount {
  explicit Node(int tag) : tag(tag) { ++live; }
  ~Node() override { --live; }
  int tag;
  static int live;
};
inline int Node::live = 0;

using NodePtr = SmartPtr<Node>;

using NodeArray = MDArray::Array<NodePtr>;
using Shape = std::vector<long>;
using Tags = std::vector<int>;

// The one-position list range of an absolute index.
inline MDArray::Range at(long position) {
  return MDArray::Range(MDArray::Index(MDArray::Index::Absolute, 0, position));
}

// The interval from first to last with that step, not yet resolved.
inline MDArray::Range interval(const MDArray::Index& first, const MDArray::Index& last, long step) {
  MDArray::Range range(first);
  range.last = last;
  range.step = step;
  return range;
}

// A table row of the selection tests: ranges and the shape and tags they select.
struct SelectionCase {
  const char* name;
  std::vector<MDArray::Range> ranges;
  Shape shape;
  Tags tags;
};

// An array of that shape whose element at flat position i is a new node tagged i.
inline NodeArray tagged(const std::vector<long>& shape) {
  NodeArray array(shape);
  for (long i = 0; i < array.size(); ++i) array[static_cast<unsigned>(i)] = new Node(static_cast<int>(i));
  return array;
}

// The tags of the elements in flat order; -1 for a null handle.
inline std::vector<int> tags(const MDArray::ArrayAny<NodePtr>& array) {
  std::vector<int> result;
  for (long i = 0; i < array.size(); ++i) {
    const NodePtr node = array.element(static_cast<unsigned>(i));
    result.push_back(node ? node->tag : -1);
  }
  return result;
}

// The message of the MDArray::Error that f throws, or "<no error>".
inline std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const MDArray::Error& e) {
    return e.what();
  }
  return "<no error>";
}

// Prints anything with operator<< into a string.
template <class T>
std::string printed(const T& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

}  // namespace mdtest

#endif
