// Fuzz target of estimation set-ups: the input is a model file and, after its first line that
// reads "%%", the data file "data.dat" beside it. The Estimation E of the model is made into its
// FlowSheet and checked, which expands it, builds its problems, reads the data files of its
// EXPERIMENTS section and binds them to the model. Either the estimation is refused with a
// message (error diagnostics of the check, or the estimation task's refusal of a problem without
// fit data, as for an EXPERIMENTS section left empty), or its problem object stands on data sets
// that it can compare: a fitted column, series of equal length, the time column first in a
// dynamic estimation, and a compared sample in the fit data sets of a dynamic one.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "estimation/estimation_flowsheet.h"
#include "estimation/flowsheet_factory.h"
#include "estimation/ml.h"
#include "language/file.h"
#include "language/model.h"
#include "language/work_space.h"
#include "model_input.h"

namespace {

// The expansion's total for one input, as for the FlowSheet target.
constexpr long kMaxElements = 200000;

const std::string& library() {
  static const std::string folder = [] {
    char name[] = "/tmp/kuta-fuzz-estimation-XXXXXX";
    const char* made = mkdtemp(name);
    if (!made) std::abort();
    return std::string(made);
  }();
  return folder;
}

KUTA::WorkSpace& workspace() {
  static KUTA::WorkSpace* space = new KUTA::WorkSpace(library().c_str(), "");
  return *space;
}

void check(KUTA::EstimationFlowSheet& sheet) {
  KUTA::ML* ml = sheet.getML();
  if (!ml) return;
  // The estimation task refuses it before the solve, saying that there are no fit data sets.
  if (!ml->hasFitData()) return;
  bool fitted = false;
  for (const SmartPtr<KUTA::MeasuredVariable>& v : sheet.getMeasuredVariables())
    fitted = fitted || v->kind == KUTA::MeasuredVariable::KIND_FITTED;
  if (!fitted) __builtin_trap();
  bool fitSets = false;
  for (const SmartPtr<KUTA::Experiment>& set : sheet.getExperiments()) {
    const size_t samples = set->sampleCount();
    if (samples == 0 || set->variables.empty()) __builtin_trap();
    for (const SmartPtr<KUTA::MeasuredVariable>& v : set->variables) {
      if (v->data.size() != samples) __builtin_trap();
    }
    if (sheet.isDynamic() && set->variables.front()->kind != KUTA::MeasuredVariable::KIND_TIME) __builtin_trap();
    fitSets = fitSets || set->test == 0;
  }
  if (sheet.isDynamic() && fitSets && ml->numberOfComparedSamples() <= 0) __builtin_trap();
  // Too few samples for the parameters are said in words.
  const std::string refusal = ml->statisticsRefusal();
  if (ml->numberOfComparedSamples() <= ml->numberOfVariables() && refusal.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t split = input.rfind("%%\n", 0) == 0 ? 0 : input.find("\n%%\n");
  std::size_t dataStart = input.size();
  if (split == std::string::npos) {
    split = input.size();
  } else {
    dataStart = split + (split == 0 ? 3 : 4);
  }
  {
    std::ofstream out(library() + "/data.dat", std::ios::binary | std::ios::trunc);
    out.write(input.data() + dataStart, static_cast<std::streamsize>(input.size() - dataStart));
  }
  KUTA::WorkSpace& space = workspace();
  KUTA::File* file = fuzz::readInputModel(space, library(), data, split);
  if (!file) return 0;
  KUTA::Model* model = file->findModel("E");
  if (model && model->getKind() == KUTA::Model::TYPE_ESTIMATION && !model->hasErrors()) {
    std::unique_ptr<KUTA::FlowSheet> fs = KUTA::createFlowSheet(model);
    KUTA::EstimationFlowSheet* sheet = dynamic_cast<KUTA::EstimationFlowSheet*>(fs.get());
    if (sheet) {
      std::ostringstream report;
      sheet->setMaxExpandedElements(kMaxElements);
      sheet->checkConsistency(report);
      check(*sheet);
    }
  }
  space.unloadFile(file);
  return 0;
}
