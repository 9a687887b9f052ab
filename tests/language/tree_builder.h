// Builders of small syntax trees for the tests of the printers and the evaluator.
#ifndef TESTS_LANGUAGE_TREE_BUILDER_H
#define TESTS_LANGUAGE_TREE_BUILDER_H

#include <initializer_list>

#include "language/node_type.h"
#include "language/str_node.h"

namespace treebuilder {

// A node of that code with the given children, at line 1 of no file. The caller holds the
// root in a SmartPtr; children are held by their parents.
inline KUTA::StrNode* node(int code, KUTA::StrNode* left = nullptr, KUTA::StrNode* right = nullptr) {
  KUTA::StrNode* n = new KUTA::StrNode(code, nullptr, 1);
  n->setLeft(left);
  n->setRight(right);
  return n;
}
inline KUTA::StrNode* literal(int code, const char* text) { return new KUTA::StrNode(code, text, nullptr, 1); }
inline KUTA::StrNode* real(const char* text) { return literal(KUTA::NODE_REAL, text); }
inline KUTA::StrNode* integer(const char* text) { return literal(KUTA::NODE_INTEGER, text); }
inline KUTA::StrNode* text(const char* text) { return literal(KUTA::NODE_TEXT, text); }
inline KUTA::StrNode* unit(const char* text) { return literal(KUTA::NODE_UNIT, text); }
// A reference to the declaration at that position, with an optional member part.
inline KUTA::StrNode* ref(int index, KUTA::StrNode* member = nullptr) {
  KUTA::StrNode* n = new KUTA::StrNode(KUTA::NODE_DECLARATION, index, nullptr, 1);
  n->setLeft(member);
  return n;
}
// An array literal: a chain of NODE_ARRAY cells, one per element.
inline KUTA::StrNode* array(std::initializer_list<KUTA::StrNode*> elements) {
  KUTA::StrNode* head = nullptr;
  KUTA::StrNode* last = nullptr;
  for (KUTA::StrNode* e : elements) {
    KUTA::StrNode* cell = node(KUTA::NODE_ARRAY, e);
    if (last) {
      last->setRight(cell);
    } else {
      head = cell;
    }
    last = cell;
  }
  return head;
}

}  // namespace treebuilder

#endif
