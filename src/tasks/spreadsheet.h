// The spreadsheet report of a run: workbooks in the XML Spreadsheet 2003 format with a
// "Streams" sheet, a sheet for the FlowSheet and one sheet per top-level device.
#ifndef TASKS_SPREADSHEET_H
#define TASKS_SPREADSHEET_H

#include <ostream>
#include <utility>
#include <vector>

namespace KUTA {

class DeviceData;
class RunData;

// The fixed start of every workbook: the XML declaration, the Workbook start tag and the
// styles.
extern const char* const spreadsheetHeader;

// The "Streams" sheet: one column block per stream device, values at the last sample.
// Nothing is written when the run has no stream device.
bool writeStreamsSheet(std::ostream& out, RunData& run);
// Appends (device, its "stream" base node) for every node of the subtree whose base chain
// reaches a node named "stream", depth first.
bool collectStreamDevices(DeviceData* node, DeviceData* owner, bool fromBase,
                          std::vector<std::pair<DeviceData*, DeviceData*>>& pairs);
// The FlowSheet sheet and one sheet per top-level device, time columns first <= j < last.
bool writeDeviceSheets(std::ostream& out, RunData& run, unsigned first, unsigned last);
// The rows of node and its subtree.
bool writeDeviceRows(std::ostream& out, DeviceData* node, bool baseCall, unsigned first, unsigned last,
                     bool deviceLevel, DeviceData* derived);
// The rows of the run's options and, under "Plugins", of its plug-in parameters.
void writeOptionRows(std::ostream& out, RunData& run);
// A sheet "All Values" with every node and every recorded sample.
bool writeAllValuesSheet(std::ostream& out, RunData& run);
bool writeAllValuesRows(std::ostream& out, DeviceData* node, bool baseCall);

}  // namespace KUTA

#endif
