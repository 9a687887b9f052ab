// Fuzz target of model texts: the input read as a whole model file through a workspace,
// its include and using statements resolved against a small scratch library of model files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "language/file.h"
#include "language/work_space.h"
#include "model_input.h"

namespace {

// A scratch folder with the library: unit types, a folder of parts and a file that uses them.
const std::string& library() {
  static const std::string folder = [] {
    char name[] = "/tmp/kuta-fuzz-model-XXXXXX";
    const char* made = mkdtemp(name);
    if (!made) std::abort();
    const std::string root = made;
    std::ofstream(root + "/units.ktl") << "Length as Real (Unit = 'm');\n"
                                          "Flow as Real (Unit = 'kg/s', Lower = 0);\n";
    mkdir((root + "/parts.d").c_str(), 0700);
    std::ofstream(root + "/parts.d/valve.ktl")
        << "include \"units\";\nModel Valve\n  PARAMETERS\n    k as Real;\n  VARIABLES\n"
           "    F as Flow;\n  EQUATIONS\n    F = k;\nend\n";
    std::ofstream(root + "/parts.d/pump.ktl")
        << "Model Pump\n  VARIABLES\n    h as Real (Unit = 'm');\n  EQUATIONS\n    h = 1;\nend\n";
    std::ofstream(root + "/plant.ktl")
        << "using \"parts.d\";\nFlowSheet Plant\n  DEVICES\n    V as Valve;\n    P as Pump;\nend\n";
    return root;
  }();
  return folder;
}

// One workspace for every input: building the unit table and reading the library for each
// input took most of a run (37 runs a second). Each input's file is unloaded after its run;
// the library files it loaded stay, as they do not change.
KUTA::WorkSpace& workspace() {
  static KUTA::WorkSpace* space = new KUTA::WorkSpace(library().c_str(), "");
  return *space;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KUTA::WorkSpace& space = workspace();
  if (KUTA::File* file = fuzz::readInputModel(space, library(), data, size)) {
    // What every user of a read file looks at.
    static_cast<void>(file->hasErrors());
    static_cast<void>(file->findModel("Plant"));
    space.unloadFile(file);
  }
  return 0;
}
