/*
 * Builds and walks a results tree. The first constructor mirrors a device and, recursively, its
 * base device and its eligible children. setHistorySize binds each device node to its device's
 * value nodes and gives every element a Buffer. record then stores each current value divided by
 * the display-unit factor, and restore multiplies the newest samples back and writes them into a
 * device tree, matching nodes to devices by model name. record and restore only reach elements
 * that setHistorySize or the loose-value constructor created. Each node deletes its base node and
 * its children, so deleting the root frees the whole tree.
 */
#include "tasks/device_data.h"

#include <boost/any.hpp>

#include "flowsheet/device.h"
#include "language/model.h"

namespace KUTA {

namespace {

// The unit of a model's "DisplayUnit" attribute; the default unit without one.
Mensura::Unit displayUnitOf(const Model* model) {
  // A null model, a missing attribute or an empty value gives the default unit. A value of any
  // other type makes boost::any_cast throw.
  if (model) {
    if (const Model* attribute = model->getAttribute("DisplayUnit")) {
      const boost::any value = attribute->getValue();
      if (!value.empty()) return boost::any_cast<Mensura::Unit>(value);
    }
  }
  return Mensura::Unit();
}

}  // namespace

// A null owner makes the node its own owner. The flags come from the device, and are 0 without
// one.
DeviceData::DeviceData(Device* dev, DeviceData* parent, DeviceData* owner)
    : device_(dev),
      flags_(dev ? dev->getFlags() : 0),
      owner_(owner ? owner : this),
      parent_(parent),
      active_(true),
      base_(nullptr) {
  // Without a device the node keeps an empty name, the default unit and no children.
  if (!dev) return;
  Model* model = dev->getModel();
  if (model) {
    name_ = model->getName();
    displayUnit_ = displayUnitOf(model);
  }
  // The base node has this node as its parent, so its fullName runs through this node's name.
  if (dev->getBase()) base_ = new DeviceData(dev->getBase(), this, owner_);
  for (Device* child : dev->getChildren()) {
    const unsigned kind = child->getKind();
    // Children that supply an outer value, Plugins and Switchers get no node, so their values are
    // never recorded or restored.
    if (child->getOuter() || kind == Model::TYPE_PLUGIN || kind == Model::TYPE_SWITCHER) continue;
    children_.push_back(new DeviceData(child, this, owner_));
  }
}

DeviceData::DeviceData(DeviceData* parent, DeviceData* owner, const std::string& name, const Mensura::Unit& unit,
                       double* value, unsigned capacity)
    : device_(nullptr),
      flags_(0),
      owner_(owner),
      parent_(parent),
      active_(true),
      base_(nullptr),
      name_(name),
      displayUnit_(unit) {
  // The parent's destructor deletes this node, so it must be allocated with new.
  parent->children_.push_back(this);
  if (value) {
    flags_ = 3;
    // One element of shape {1}, pointing at the caller's double, which must stay alive while the
    // node records.
    valuePointers_ = MDArray::Array<double*>(std::vector<long>{1});
    buffers_ = MDArray::Array<Buffer>(std::vector<long>{1});
    valuePointers_[0] = value;
    buffers_[0].resize(capacity);
  }
}

DeviceData::DeviceData(DeviceData* parent, DeviceData* owner, const std::string& name)
    : device_(nullptr), flags_(0), owner_(owner), parent_(parent), active_(true), base_(nullptr), name_(name) {}

DeviceData::~DeviceData() {
  delete base_;
  for (DeviceData* child : children_) delete child;
}

void DeviceData::setHistorySize(unsigned n) {
  if (!device_) return;
  Device::Nodes& values = device_->getValues();
  const long size = values.size();
  // With no values, both arrays keep their shape and the loop below does nothing.
  if (size > 0) {
    std::vector<long> shape;
    // Extents of 1 are dropped without changing the element count, so flat index k still matches
    // values[k]. For example, shape {1,3} gives {3}, and {1,1} gives {1}.
    for (long extent : values.shape()) {
      if (extent != 1) shape.push_back(extent);
    }
    if (shape.empty()) shape.push_back(1);
    buffers_.resize(shape);
    valuePointers_.resize(shape);
  }
  for (long i = 0; i < size; ++i) {
    const unsigned k = static_cast<unsigned>(i);
    EqNode* node = values[k].get();
    // A missing node gets a null pointer, which record stores as 0.0.
    valuePointers_[k] = node ? node->getValuePtr() : nullptr;
    // resize discards the earlier samples; growHistory is the call that keeps them.
    buffers_[k].resize(n);
  }
  if (base_) base_->setHistorySize(n);
  for (DeviceData* child : children_) child->setHistorySize(n);
}

void DeviceData::growHistory(unsigned n) {
  if (!device_) return;
  const long size = buffers_.size();
  for (long i = 0; i < size; ++i) buffers_[static_cast<unsigned>(i)].grow(n);
  if (base_) base_->growHistory(n);
  for (DeviceData* child : children_) child->growHistory(n);
}

void DeviceData::record() {
  if (!active_) return;
  if (base_) base_->record();
  const long size = buffers_.size();
  // Example: a value of 2000 with a factor of 1000 is stored as 2.
  const double factor = displayUnit_.getFactor();
  for (long i = 0; i < size; ++i) {
    const unsigned k = static_cast<unsigned>(i);
    double* value = valuePointers_[k];
    buffers_[k].store(value ? *value / factor : 0.0);
  }
  for (DeviceData* child : children_) child->record();
}

bool DeviceData::restore(Device* dev, Comm* out) {
  if (!dev) return true;
  if (base_ && dev->getBase()) {
    if (!base_->restore(dev->getBase(), out)) return false;
  }
  for (DeviceData* child : children_) {
    // Children are matched by model name, not by position; a child with no matching device is
    // skipped.
    Device* d = findDevice(child->name_, dev);
    if (d && !child->restore(d, out)) return false;
  }
  if (dev->isParameter()) return true;
  // The factor comes from the target device's model, not from this node's unit.
  const double factor = displayUnitOf(dev->getModel()).getFactor();
  Device::Nodes& values = dev->getValues();
  // Only the element counts are compared, not the shapes.
  if (values.size() != buffers_.size()) return true;
  const long size = values.size();
  for (long i = 0; i < size; ++i) {
    const unsigned k = static_cast<unsigned>(i);
    const Buffer& buffer = buffers_[k];
    EqNode* node = values[k].get();
    if (buffer.count() == 0 || !node || !node->getValuePtr()) continue;
    // Example: capacity 3 after four stores means overwriteCount is 1, so sample(2) reads slot
    // (2+1)%3 = 0, the fourth value.
    node->setValue(buffer.sample(buffer.count() - 1) * factor);
  }
  return true;
}

void DeviceData::clear() {
  if (!active_) return;
  if (base_) base_->clear();
  const long size = buffers_.size();
  for (long i = 0; i < size; ++i) buffers_[static_cast<unsigned>(i)].reset();
  for (DeviceData* child : children_) child->clear();
}

void DeviceData::print(std::ostream& out, const std::string& prefix) const {
  out << prefix << name_;
  const unsigned n = elementCount();
  if (n > 0) {
    out << " = ";
    if (n > 1) out << "[ ";
    bool first = true;
    // At most the first 11 elements are printed. Elements without samples are skipped without a
    // separator; with 20 elements, 11 values are followed by " ... ".
    for (unsigned i = 0; i < n && i < 11; ++i) {
      const Buffer& buffer = buffers_[i];
      if (buffer.count() == 0) continue;
      if (!first) out << ", ";
      out << buffer.sample(buffer.count() - 1);
      first = false;
    }
    if (n > 11) out << " ... ";
    if (n > 1) out << " ]";
  }
  if (!displayUnit_.getName().empty()) out << " [" << displayUnit_.getName() << "]";
}

std::string DeviceData::fullName() const {
  if (!parent_) return name_;
  return parent_->fullName() + "." + name_;
}

Device* DeviceData::findDevice(const std::string& name, Device* dev) {
  // The search walks dev, then its base, then that base's base. The first match wins, so a child
  // of dev shadows a base child with the same name.
  for (Device* d = dev; d; d = d->getBase()) {
    for (Device* child : d->getChildren()) {
      const Model* model = child->getModel();
      if (model && model->getName() == name) return child;
    }
  }
  return nullptr;
}

}  // namespace KUTA
