// Fuzz target of FlowSheets: the input read as a model file, its FlowSheet F built and
// checked as the continuation bridge does (which expands it, reduces its index and builds
// its problems), then the residuals and Jacobians of the DAE and of the initial-condition
// problem evaluated at the variables' values.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "flowsheet/eq_node.h"
#include "flowsheet/flowsheet.h"
#include "flowsheet/var_node.h"
#include "language/file.h"
#include "language/model.h"
#include "language/work_space.h"
#include "model_input.h"
#include "solver/dae.h"
#include "solver/nla.h"
#include "solver/sparse_matrix_direct.h"

namespace {

// The expansion's total for one input: enough for every fixture model, small enough that
// an input cannot pass the memory limit of a campaign.
constexpr long kMaxElements = 200000;

// A scratch folder with a file of unit types that inputs may include.
const std::string& library() {
  static const std::string folder = [] {
    char name[] = "/tmp/kuta-fuzz-flowsheet-XXXXXX";
    const char* made = mkdtemp(name);
    if (!made) std::abort();
    const std::string root = made;
    std::ofstream(root + "/units.ktl") << "Length as Real (Unit = 'm');\n"
                                          "Flow as Real (Unit = 'kg/s', Lower = 0);\n";
    return root;
  }();
  return folder;
}

// One workspace for every input, so that the unit table and the library are read once;
// each input's file is unloaded after its run.
KUTA::WorkSpace& workspace() {
  static KUTA::WorkSpace* space = new KUTA::WorkSpace(library().c_str(), "");
  return *space;
}

template <class Body>
void evaluate(Body body) {
  try {
    body();
  } catch (const KUTA::EqNodeException&) {
  } catch (const std::string&) {
  }
}

void run(KUTA::FlowSheet& fs) {
  std::ostringstream report;
  fs.setMaxExpandedElements(kMaxElements);
  fs.checkConsistency(report);
  if (KUTA::DAE* dae = fs.getDAE()) {
    const int n = dae->numberOfVariables();
    std::vector<double> y(static_cast<size_t>(n)), yp(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j) {
      KUTA::EqNode* v = dae->getVariable(j);
      y[static_cast<size_t>(j)] = v && v->getValuePtr() ? *v->getValuePtr() : 1.0;
      yp[static_cast<size_t>(j)] = 0.5;
    }
    std::vector<double> res(static_cast<size_t>(dae->numberOfEquations()));
    const double t = 0.0;
    evaluate([&] {
      dae->setValues(&t, y.data(), yp.data());
      dae->getResiduals(res.data());
      KUTA::SparseMatrixDirect jy(dae->patternY());
      dae->jacobianY(&jy);
      KUTA::SparseMatrixDirect jyp(dae->patternYp());
      dae->jacobianYp(&jyp);
    });
  }
  if (KUTA::NLA* nla = fs.getNLA()) {
    std::vector<double> x(static_cast<size_t>(nla->numberOfUnknowns()));
    std::vector<double> res(static_cast<size_t>(nla->numberOfEquations()));
    evaluate([&] {
      nla->getVariables(x.data());
      nla->setVariables(x.data());
      nla->getResiduals(res.data());
      KUTA::SparseMatrixDirect j(nla->pattern());
      nla->jacobian(&j);
    });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KUTA::WorkSpace& space = workspace();
  KUTA::File* file = fuzz::readInputModel(space, library(), data, size);
  if (!file) return 0;
  KUTA::Model* model = file->findModel("F");
  // As the bridge: a FlowSheet read without errors.
  if (model && model->getKind() == KUTA::Model::TYPE_FLOWSHEET && !model->hasErrors()) {
    KUTA::FlowSheet fs(model);
    run(fs);
  }
  space.unloadFile(file);
  return 0;
}
