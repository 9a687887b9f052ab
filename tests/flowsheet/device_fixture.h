// Hand-built models for the device and FlowSheet tests, and helpers to fill devices.
#ifndef TESTS_FLOWSHEET_DEVICE_FIXTURE_H
#define TESTS_FLOWSHEET_DEVICE_FIXTURE_H

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "flowsheet/device.h"
#include "flowsheet/flowsheet.h"
#include "flowsheet/var_node.h"
#include "language/model.h"

// The models:
//   type Real
//   Model Tank: level as Real; T(3) as Real
//   Model Feed: f as Real
//   Model Tagged as Tank: extra as Real          (a model with a base model)
//   FlowSheet Plant: tank as Tank; in feed as Feed; par as Tank (a parameter, one bit);
//                    x as Real; tagged as Tagged
class DeviceModels {
public:
  using Model = KUTA::Model;

  DeviceModels() {
    real = own(new Model("Real", static_cast<int>(Model::TYPE_TYPE | Model::VALUE_REAL)));
    tank = entity("Tank", Model::TYPE_MODEL, 10);
    declare(tank, "level", 0, real, 11);
    declare(tank, "T", 0, real, 12);
    feed = entity("Feed", Model::TYPE_MODEL, 20);
    declare(feed, "f", 0, real, 21);
    tagged = entity("Tagged", Model::TYPE_MODEL, 30);
    tagged->setBase(tank);
    declare(tagged, "extra", 0, real, 31);
    plant = entity("Plant", Model::TYPE_FLOWSHEET, 40);
    declare(plant, "tank", 0, tank, 41);
    declare(plant, "feed", Model::FLAG_IN, feed, 42);
    declare(plant, "par", 0x10, tank, 43);
    declare(plant, "x", 0, real, 44);
    declare(plant, "tagged", 0, tagged, 45);
  }

  Model* entity(const char* name, unsigned kind, int line) {
    return own(new Model(name, static_cast<int>(kind), nullptr, line));
  }
  static Model* declare(Model* parent, const char* name, unsigned flags, Model* base, int line) {
    Model* d = new Model(name, static_cast<int>(flags), nullptr, line);
    if (base) d->setBase(base);
    parent->addDeclaration(d);
    return d;
  }
  Model* own(Model* m) {
    models.emplace_back(m);
    return m;
  }

  // Gives a device n value nodes (variables, or parameters) and, for variables, their
  // derivative nodes.
  static std::vector<KUTA::VarNode*> fill(KUTA::Device* device, long n, bool parameter = false) {
    std::vector<KUTA::VarNode*> nodes;
    device->getValues() = KUTA::Device::Nodes(std::vector<long>{n});
    if (!parameter) device->getDerivatives() = KUTA::Device::Nodes(std::vector<long>{n});
    for (long i = 0; i < n; ++i) {
      KUTA::VarNode* v = parameter ? KUTA::VarNode::makeParameter() : KUTA::VarNode::makeVariable();
      device->getValues()[static_cast<unsigned>(i)] = v;
      if (!parameter) device->getDerivatives()[static_cast<unsigned>(i)] = v->getDerivative();
      nodes.push_back(v);
    }
    return nodes;
  }

  // One line per device: indentation, name, flags in hex, "base" before a base device.
  static std::string dump(const KUTA::Device* device, int depth = 0, bool isBase = false) {
    std::ostringstream out;
    char flags[16];
    std::snprintf(flags, sizeof flags, "%x", device->getFlags());
    out << std::string(static_cast<size_t>(2 * depth), ' ') << (isBase ? "base " : "") << device->getName() << " "
        << flags << "\n";
    if (device->getBase()) out << dump(device->getBase(), depth + 1, true);
    for (const KUTA::Device* child : device->getChildren()) out << dump(child, depth + 1);
    return out.str();
  }

  Model* real;
  Model* tank;
  Model* feed;
  Model* tagged;
  Model* plant;

private:
  std::vector<std::unique_ptr<Model>> models;
};

#endif
