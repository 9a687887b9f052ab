// The FlowSheet object a model needs, chosen by its entity kind.
#include "estimation/flowsheet_factory.h"

#include "estimation/estimation_flowsheet.h"
#include "estimation/reconciliation_flowsheet.h"
#include "language/model.h"
#include "tasks/optimization_flowsheet.h"

namespace KUTA {

// Ownership of the object passes to the caller through the unique_ptr.
std::unique_ptr<FlowSheet> createFlowSheet(Model* model) {
  // A null model switches on 0, which reaches the plain FlowSheet unless one of the kind constants
  // is 0; the constructor still receives the null pointer.
  switch (model ? model->getKind() : 0u) {
    case Model::TYPE_OPTIMIZATION: return std::unique_ptr<FlowSheet>(new OptimizationFlowSheet(model));
    case Model::TYPE_ESTIMATION: return std::unique_ptr<FlowSheet>(new EstimationFlowSheet(model));
    case Model::TYPE_RECONCILIATION: return std::unique_ptr<FlowSheet>(new ReconciliationFlowSheet(model));
    default: return std::unique_ptr<FlowSheet>(new FlowSheet(model));
  }
}

}  // namespace KUTA
