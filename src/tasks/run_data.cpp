#include "tasks/run_data.h"

#include <stdexcept>

#include "flowsheet/eq_node.h"
#include "flowsheet/flowsheet.h"
#include "language/model.h"
#include "language/str_node.h"

namespace KUTA {

RunData::RunData() : DeviceData(nullptr, nullptr, nullptr), flowsheet_(nullptr) {}

RunData::RunData(FlowSheet* fs) : DeviceData(fs, nullptr, nullptr), flowsheet_(fs) {
  Model* model = fs ? fs->getModel() : nullptr;
  if (!model) return;
  for (const SmartPtr<StrNode>* c = model->connectionsBegin(); c != model->connectionsEnd(); ++c) {
    const StrNode* connection = c->get();
    connections_.push_back(connection && connection->getRight() ? model->str(connection->getRight()) : std::string());
    connections_.push_back(connection && connection->getLeft() ? model->str(connection->getLeft()) : std::string());
  }
  collectOptions(model);
  for (Model* const* d = model->declarationsBegin(); d != model->declarationsEnd(); ++d) {
    if ((*d)->getKind() != Model::TYPE_PLUGIN) continue;
    options_.emplace_back("Model::TYPE_PLUGIN", boost::any(), static_cast<int>(Model::TYPE_PLUGIN));
    collectOptions(*d);
  }
}

RunData::~RunData() = default;

void RunData::setHistorySize(unsigned n) {
  times_.resize(n);
  DeviceData::setHistorySize(n);
}

void RunData::record() {
  EqNode* time = flowsheet_ ? flowsheet_->getTime() : nullptr;
  double* value = time ? time->getActiveValue() : nullptr;
  if (!value) throw std::logic_error("recording a results tree without a FlowSheet time");
  times_.store(*value);
  DeviceData::record();
}

void RunData::clear() {
  times_.reset();
  DeviceData::clear();
}

bool RunData::collectOptions(Model* m) {
  for (Model* const* a = m->attributesBegin(); a != m->attributesEnd(); ++a) {
    Model* attribute = *a;
    const unsigned code = attribute->getFlags() & Model::VALUE_MASK;
    if (code >= 8) continue;
    options_.emplace_back(attribute->getName(), attribute->getValue(), static_cast<int>(attribute->getFlags()));
    if (code == 0) collectOptions(attribute);
  }
  return true;
}

}  // namespace KUTA
