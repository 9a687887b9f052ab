// The data sets of an EXPERIMENTS section.
#include "estimation/experiments_section.h"

#include <cstdlib>
#include <string>

#include "estimation/data_file.h"
#include "language/file.h"
#include "language/model.h"
#include "language/str_node.h"
#include "platform/file_search.h"

namespace KUTA {

std::vector<SmartPtr<Experiment>> readExperiments(const Model& model, const Mensura::UnitTable& units,
                                                  ExceptionHolder& diagnostics, bool timeFirst) {
  std::vector<SmartPtr<Experiment>> sets;
  std::string directory;
  if (const File* file = model.getFile()) {
    const std::string& path = file->getName();
    // The directory of the model's file: "/a/m.txt" gives "/a", "/m.txt" gives "/" and "m.txt"
    // gives "."; a model without a file passes an empty directory.
    const size_t slash = path.rfind('/');
    directory = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  }
  for (const SmartPtr<StrNode>* e = model.experimentsBegin(); e != model.experimentsEnd(); ++e) {
    const StrNode* entry = e->get();
    if (!entry) continue;
    const std::string& written = entry->getText();
    // findFile may rewrite path with where it found the file; written keeps the entry's text for
    // the messages and the set's name.
    std::string path = written;
    if (written.empty() || !findFile(path, directory.c_str(), "", "")) {
      diagnostics.addException(
          makeError(entry->getFile(), entry->getLine(), "data file '%s' not found", written.c_str()));
      continue;
    }
    std::string error;
    SmartPtr<Experiment> set = readDataFile(path, written, units, error, timeFirst);
    if (!set) {
      diagnostics.addException(makeError(entry->getFile(), entry->getLine(), "%s", error.c_str()));
      continue;
    }
    // The right child is the weight, read by strtod: a text with no leading number gives 0.
    if (const StrNode* weight = entry->getRight()) set->weight = std::strtod(weight->getText().c_str(), nullptr);
    // The left child sets the role; any text but "test" makes a fit set.
    if (const StrNode* flag = entry->getLeft()) set->test = flag->getText() == "test" ? 1 : 0;
    sets.push_back(set);
  }
  return sets;
}

}  // namespace KUTA
