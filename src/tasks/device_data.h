// The nodes of a results tree: one per device of a FlowSheet, each holding a ring buffer of
// recorded samples per element of its variable or parameter.
#ifndef TASKS_DEVICE_DATA_H
#define TASKS_DEVICE_DATA_H

#include <ostream>
#include <string>
#include <vector>

#include "core/md_array.h"
#include "tasks/buffer.h"
#include "units/unit.h"

namespace KUTA {

class Comm;
class Device;

// A node mirrors one device (or, built by hand, holds one loose value or groups loose
// values). It owns its base node and its children; it never owns devices or values.
class DeviceData {
public:
  // The node of dev and, recursively, of its base-model device and of every child device
  // that supplies no outer value and is neither a Plugin nor a Switcher. A null owner makes
  // the node its own owner (the root of a tree). dev may be null: an empty node.
  DeviceData(Device* dev, DeviceData* parent, DeviceData* owner);
  // A loose node appended to parent's children (parent must not be null). With a value:
  // one element bound to *value with a buffer of the given capacity (flags 3). Without:
  // a group node with no values.
  DeviceData(DeviceData* parent, DeviceData* owner, const std::string& name, const Mensura::Unit& unit, double* value,
             unsigned capacity);
  DeviceData(const DeviceData&) = delete;
  DeviceData& operator=(const DeviceData&) = delete;

  // Binds the node to its device's values and gives every element a buffer of n slots,
  // then does the same for the base node and the children. Nodes without a device keep
  // what they hold (and their subtree is not visited).
  virtual void setHistorySize(unsigned n);
  virtual ~DeviceData();
  // Stores one sample of every element (divided by the display unit's factor), the base
  // node first and the children after. An inactive node and its subtree are skipped.
  virtual void record();
  // Writes the newest samples back into dev and its subtree (devices found by model
  // name). A variable whose element count differs from the node's is left as it is, as
  // is an element without samples; parameters are never written. out is not written to.
  virtual bool restore(Device* dev, Comm* out);

  // Forgets the samples of an active node and its subtree; capacities stay.
  void clear();
  // prefix + name [" = " newest values] [" [unit]"], without an end of line.
  void print(std::ostream& out, const std::string& prefix) const;
  // The names from the root down, joined by ".".
  std::string fullName() const;
  // The first child device of dev whose model is named name, searched up dev's base
  // chain; null when none.
  static Device* findDevice(const std::string& name, Device* dev);

  // Writes node and its subtree in the results-file layout; false when the stream failed.
  static bool save(std::ostream& out, const DeviceData* node);

  std::string getName() const { return name_; }
  void setName(const char* name) { name_ = name; }
  void setActive(bool active) { active_ = active; }
  bool isActive() const { return active_; }
  const Mensura::Unit& getDisplayUnit() const { return displayUnit_; }
  MDArray::Array<Buffer>& getBuffers() { return buffers_; }
  const MDArray::Array<Buffer>& getBuffers() const { return buffers_; }
  // Number of elements (0 for a device or group node).
  unsigned elementCount() const { return static_cast<unsigned>(buffers_.size()); }
  std::vector<DeviceData*>::const_iterator childrenBegin() const { return children_.begin(); }
  std::vector<DeviceData*>::const_iterator childrenEnd() const { return children_.end(); }
  const std::vector<DeviceData*>& getChildren() const { return children_; }
  DeviceData* getBase() const { return base_; }
  unsigned getFlags() const { return flags_; }
  DeviceData* getOwner() const { return owner_; }
  DeviceData* getParent() const { return parent_; }
  Device* getDevice() const { return device_; }

protected:
  // An empty node read from a results file.
  DeviceData(DeviceData* parent, DeviceData* owner, const std::string& name);
  // Gives the buffers of every node that setHistorySize sizes n slots, keeping their samples
  // (Buffer::grow).
  void growHistory(unsigned n);

  Device* device_;
  unsigned flags_;
  DeviceData* owner_;
  DeviceData* parent_;
  bool active_;
  std::vector<DeviceData*> children_;
  DeviceData* base_;
  MDArray::Array<double*> valuePointers_;
  MDArray::Array<Buffer> buffers_;
  std::string name_;
  Mensura::Unit displayUnit_;

  friend class ResultsFileReader;
  friend class RunData;
};

}  // namespace KUTA

#endif
