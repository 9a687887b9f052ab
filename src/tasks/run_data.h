// The root of a results tree: the sample times, the FlowSheet recorded and a description of
// the run (connections and options), plus the results file and the spreadsheet report.
#ifndef TASKS_RUN_DATA_H
#define TASKS_RUN_DATA_H

#include <string>
#include <vector>

#include "tasks/buffer.h"
#include "tasks/device_data.h"
#include "tasks/option_entry.h"

namespace KUTA {

class FlowSheet;
class Model;

class RunData : public DeviceData {
public:
  // An empty root: no device, no FlowSheet, times of capacity 0.
  RunData();
  // The tree of fs, its connections (source text, then target text, per connection of the
  // FlowSheet model), its options and, after a "Model::TYPE_PLUGIN" marker each, the
  // parameters of its Plugin declarations.
  explicit RunData(FlowSheet* fs);

  // Sizes the times, then every node, to hold the newest n samples. The slots are taken as
  // the samples come: a few at first, twice as many whenever they are full, up to n, so that
  // a run that ends early or is stopped holds no more than it recorded.
  void setHistorySize(unsigned n) override;
  ~RunData() override;
  // Stores the FlowSheet's time, then one sample of every active node (growing the buffers
  // when they are full and below the history size). Needs a FlowSheet (std::logic_error
  // without one).
  void record() override;
  // Called after the last sample of a run; does nothing.
  virtual void endRun() {}

  // Forgets the times and the samples of the active nodes.
  void clear();
  unsigned sampleCount() const { return times_.count(); }
  // Appends an entry for each own attribute or option of m (a group followed by its own
  // entries); always true.
  bool collectOptions(Model* m);

  // Writes the tree as a results file. The text goes to a new file in path's folder that
  // replaces path only when it is complete: false, with the reason in *error (when given),
  // when that file cannot be made, a write or the close fails or the rename fails, and the
  // file that was at path is left as it was (a file written in place takes its earlier text
  // again). *warning (when given) receives what a file written nonetheless should say (see
  // WholeFile::warning), else "".
  bool save(const std::string& path, std::string* error = nullptr, std::string* warning = nullptr) const;
  // The same text on a stream; false when the stream failed.
  bool save(std::ostream& out) const;
  // Reads a results file into this root: its name, times, buffers and base node, and its
  // nodes appended to the children. On any fault returns false, leaves the tree as it was
  // and keeps a message naming the file and line (getLoadError).
  bool load(const std::string& path);
  // The same for the text of a results file; fileName names it in messages.
  bool loadText(const std::string& text, const std::string& fileName);
  const std::string& getLoadError() const { return loadError_; }

  // Writes the run as spreadsheet workbooks of at most 250 time columns each: fileName,
  // then fileName's stem + "-00." + extension and so on. Every workbook is written to a new
  // file first, and they replace the files of those names only once all are complete. False
  // when the run has no FlowSheet model or a file cannot be written (with the reason in
  // *error, when given); no file is replaced then. *warning as for save(), for every workbook.
  bool writeSpreadsheet(const char* fileName, std::string* error = nullptr, std::string* warning = nullptr);
  // The time columns of one workbook at most.
  static constexpr unsigned workbookColumns = 250;
  // The name of the workbook after the first that holds the (n + 2)-th block of columns
  // (n from 0): fileName's stem + "-0" + n (from n = 10 on "-" + n) + "." + its extension.
  static std::string laterWorkbookName(const std::string& fileName, unsigned long n);

  const Buffer& getTimes() const { return times_; }
  Buffer& getTimes() { return times_; }
  FlowSheet* getFlowSheet() const { return flowsheet_; }
  std::vector<std::string>::const_iterator connectionsBegin() const { return connections_.begin(); }
  std::vector<std::string>::const_iterator connectionsEnd() const { return connections_.end(); }
  const std::vector<std::string>& getConnections() const { return connections_; }
  std::vector<std::string>& getConnections() { return connections_; }
  std::vector<OptionEntry>::const_iterator optionsBegin() const { return options_.begin(); }
  std::vector<OptionEntry>::const_iterator optionsEnd() const { return options_.end(); }
  const std::vector<OptionEntry>& getOptions() const { return options_; }
  std::vector<OptionEntry>& getOptions() { return options_; }

private:
  Buffer times_;
  FlowSheet* flowsheet_;
  unsigned historySize_;  // samples kept at most; the buffers grow to it
  std::vector<std::string> connections_;
  std::vector<OptionEntry> options_;
  std::string loadError_;
};

}  // namespace KUTA

#endif
