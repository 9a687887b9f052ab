// The FlowSheet of a Reconciliation.
#include "estimation/reconciliation_flowsheet.h"

#include "estimation/recon.h"

namespace KUTA {

ReconciliationFlowSheet::ReconciliationFlowSheet(Model* model) : FlowSheet(model), steadyState_(nullptr) {}

ReconciliationFlowSheet::~ReconciliationFlowSheet() { problem_.reset(); }

RECON* ReconciliationFlowSheet::buildProblem() {
  problem_.reset();
  problem_.reset(new RECON(this));
  return problem_.get();
}

}  // namespace KUTA
