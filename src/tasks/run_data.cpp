/*
 * Builds and records the root of a results tree. The FlowSheet constructor takes a snapshot of the
 * model's connections and options, then each Plugin declaration's parameters after a marker entry.
 * setHistorySize sets the starting slots of the times and of every node. record then stores the
 * FlowSheet's time before each node's sample, doubling the slots when they are full until the
 * history size is reached.
 */
#include "tasks/run_data.h"

#include <algorithm>
#include <stdexcept>

#include "flowsheet/eq_node.h"
#include "flowsheet/flowsheet.h"
#include "language/model.h"
#include "language/str_node.h"

namespace KUTA {

namespace {

// Slots a results tree takes at first.
constexpr unsigned firstSlots = 64;

}  // namespace

RunData::RunData() : DeviceData(nullptr, nullptr, nullptr), flowsheet_(nullptr), historySize_(0) {}

RunData::RunData(FlowSheet* fs) : DeviceData(fs, nullptr, nullptr), flowsheet_(fs), historySize_(0) {
  Model* model = fs ? fs->getModel() : nullptr;
  if (!model) return;
  for (const SmartPtr<StrNode>* c = model->connectionsBegin(); c != model->connectionsEnd(); ++c) {
    const StrNode* connection = c->get();
    // Two entries per connection, right side then left side, each left empty when that side or the
    // connection is null.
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
  historySize_ = n;
  // Starts small: a history of 1000 takes 64 slots at first, a history of 10 takes 10.
  const unsigned slots = std::min(n, firstSlots);
  times_.resize(slots);
  DeviceData::setHistorySize(slots);
}

void RunData::record() {
  EqNode* time = flowsheet_ ? flowsheet_->getTime() : nullptr;
  double* value = time ? time->getActiveValue() : nullptr;
  if (!value) throw std::logic_error("recording a results tree without a FlowSheet time");
  // Grows only while not wrapped, full and below the history size: with a history of 1000 and 64
  // full slots, to min(1000, max(128, 64)) = 128.
  if (!times_.wrapped && times_.count() == times_.capacity && times_.capacity < historySize_) {
    const unsigned slots = static_cast<unsigned>(
        std::min<unsigned long>(historySize_, std::max<unsigned long>(2UL * times_.capacity, firstSlots)));
    times_.grow(slots);
    growHistory(slots);
  }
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
    // Only value codes 0 to 7 are listed; a group (0) is followed by its own entries, depth first.
    if (code >= 8) continue;
    options_.emplace_back(attribute->getName(), attribute->getValue(), static_cast<int>(attribute->getFlags()));
    if (code == 0) collectOptions(attribute);
  }
  return true;
}

}  // namespace KUTA
