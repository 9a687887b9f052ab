// The FlowSheet object a model needs, chosen by its entity kind.
#ifndef ESTIMATION_FLOWSHEET_FACTORY_H
#define ESTIMATION_FLOWSHEET_FACTORY_H

#include <memory>

#include "flowsheet/flowsheet.h"

namespace KUTA {

class Model;

// An OptimizationFlowSheet for an Optimization, an EstimationFlowSheet for an Estimation, a
// ReconciliationFlowSheet for a Reconciliation and a plain FlowSheet for any other model, so
// that the simulation task finds the problem of the entity on it after the consistency check.
// The constructor of each builds the device tree; nothing is expanded or checked yet.
std::unique_ptr<FlowSheet> createFlowSheet(Model* model);

}  // namespace KUTA

#endif
