// A stand-in FlowSheet for the structural-analysis tests: named nodes and a diagnostics holder.
#ifndef TESTS_SOLVER_ANALYSIS_TEST_HOST_H
#define TESTS_SOLVER_ANALYSIS_TEST_HOST_H

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/exception.h"
#include "flowsheet/analysis_host.h"
#include "solver/dae_vertex.h"

namespace kuta_test {

// Nodes are opaque addresses handed out by node(text); the analyses only pass them back.
class AnalysisTestHost : public KUTA::AnalysisHost {
public:
  std::string analysisName() const override { return "Plant"; }
  KUTA::ExceptionHolder& analysisDiagnostics() override { return holder; }
  KUTA::File* analysisFile() const override { return nullptr; }
  int analysisLine() const override { return 12; }
  std::string nodeText(KUTA::EqNode* node) const override {
    auto it = texts_.find(node);
    return it == texts_.end() ? "?" : it->second;
  }

  KUTA::EqNode* node(const std::string& text) {
    tokens_.push_back(0);
    KUTA::EqNode* n = reinterpret_cast<KUTA::EqNode*>(&tokens_.back());
    texts_[n] = text;
    return n;
  }

  // Every diagnostic's message, checking each is an error at the model's line.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const SmartPtr<KUTA::Exception>& e : holder) {
      if (e->getLevel() != KUTA::Exception::Error || e->getLine() != 12) out.push_back("<not an error at line 12>");
      out.push_back(e->getMessage());
    }
    return out;
  }

  KUTA::ExceptionHolder holder;

private:
  std::deque<char> tokens_;
  std::map<const KUTA::EqNode*, std::string> texts_;
};

// Owns the vertices a test builds and those the analyses append.
struct Graph {
  std::vector<KUTA::DAEVertex*> variables;
  std::vector<KUTA::DAEVertex*> equations;
  ~Graph() {
    for (KUTA::DAEVertex* v : variables) delete v;
    for (KUTA::DAEVertex* e : equations) delete e;
  }
};

}  // namespace kuta_test

#endif
