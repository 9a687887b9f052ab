// Frees the elements of a container of raw owning pointers.
#ifndef CORE_DELETE_ALL_AND_CLEAR_H
#define CORE_DELETE_ALL_AND_CLEAR_H

// Deletes every non-null element in container order through its virtual destructor,
// then writes null into its slot; last it empties the container. Each element's
// destructor runs while the container still holds the others. A vector keeps its
// capacity; a list frees its nodes.
template <class Container>
void deleteAllAndClear(Container& items) {
  for (auto& item : items) {
    if (item) {
      auto* p = item;
      delete p;
      item = nullptr;
    }
  }
  items.clear();
}

#endif
