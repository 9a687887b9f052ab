// What the structural analyses need of the FlowSheet they examine.
#ifndef FLOWSHEET_ANALYSIS_HOST_H
#define FLOWSHEET_ANALYSIS_HOST_H

#include <string>

namespace KUTA {

class EqNode;
class ExceptionHolder;
class File;

// The FlowSheet side of the structural analyses: where their errors go and how a node
// prints. The analyses write each error into diagnostics() at the model's file and line.
class AnalysisHost {
public:
  virtual ~AnalysisHost() {}

  // The name that the messages quote ("FlowSheet '%s', ...").
  virtual std::string analysisName() const = 0;
  // The holder that receives the errors.
  virtual ExceptionHolder& analysisDiagnostics() = 0;
  // The file and line where the FlowSheet's model is declared.
  virtual File* analysisFile() const = 0;
  virtual int analysisLine() const = 0;
  // The one-line text of an equation or variable node, variables named by device path.
  virtual std::string nodeText(EqNode* node) const = 0;
};

}  // namespace KUTA

#endif
