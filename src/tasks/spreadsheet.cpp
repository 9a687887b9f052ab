/*
 * Writes a run's results tree (RunData with its DeviceData nodes and sample buffers) as XML
 * workbook markup: a shared style header, then worksheets built from rows of cells.
 * writeSpreadsheet drives it, putting into each file a Streams sheet with the last sample of each
 * stream, a sheet named after the run with its own variables, connections and options, and one
 * sheet per child of the run that holds no elements. When there are more samples than the column
 * limit allows, they are split across several files. The row writers recurse through each node's
 * base chain and then its children, so the order of the rows follows the tree. Numbers are written
 * in the classic locale.
 */
#include "tasks/spreadsheet.h"

#include <algorithm>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/any.hpp>

#include "flowsheet/flowsheet.h"
#include "platform/fox_core.h"
#include "tasks/run_data.h"
#include "tasks/whole_file.h"
#include "units/unit.h"

namespace KUTA {

// Every StyleID that the cell writers below pass must be declared here. The header opens the
// Workbook element, which writeSpreadsheet closes after the sheets.
const char* const spreadsheetHeader =
    "<?xml version=\"1.0\"?><Workbook"
    " xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\""
    " xmlns:o=\"urn:schemas-microsoft-com:office:office\""
    " xmlns:x=\"urn:schemas-microsoft-com:office:excel\""
    " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\""
    " xmlns:html=\"http://www.w3.org/TR/REC-html40\"><Styles>"
    "<Style ss:ID=\"CenterCellH\"><Alignment ss:Horizontal=\"Center\" ss:Indent=\"0\"/><Font ss:Bold=\"1\"/></Style>"
    "<Style ss:ID=\"UnitCool\"><Alignment ss:Horizontal=\"Center\"/><Font ss:Bold=\"1\" ss:Italic=\"1\"/></Style>"
    "<Style ss:ID=\"DeviceCenterH\"><Alignment ss:Horizontal=\"Center\"/><Interior ss:Color=\"#ffffcc\" ss:Pattern=\"Solid\"/></Style>"
    "<Style ss:ID=\"DeviceLeftH\"><Alignment ss:Horizontal=\"Left\" ss:Vertical=\"Center\" ss:Indent=\"0\"/><Interior ss:Color=\"#ffffcc\" ss:Pattern=\"Solid\"/></Style>"
    "<Style ss:ID=\"SubDeviceLeftH\"><Alignment ss:Horizontal=\"Left\" ss:Vertical=\"Center\" ss:Indent=\"0\"/><Interior ss:Color=\"#ccffcc\" ss:Pattern=\"Solid\"/></Style>"
    "<Style ss:ID=\"StreamCenterH\"><Alignment ss:Horizontal=\"Center\"/><Interior ss:Color=\"#ff8080\" ss:Pattern=\"Solid\"/></Style>"
    "<Style ss:ID=\"StreamLeftH\"><Alignment ss:Horizontal=\"Left\" ss:Vertical=\"Center\" ss:Indent=\"0\"/><Interior ss:Color=\"#ff8080\" ss:Pattern=\"Solid\"/></Style>"
    "<Style ss:ID=\"DadosCinza\"><Interior ss:Color=\"#c0c0c0\" ss:Pattern=\"Solid\"/><NumberFormat ss:Format=\"0.0000\"/></Style>"
    "<Style ss:ID=\"DadosSemCinza\"><NumberFormat ss:Format=\"0.0000\"/></Style>"
    "<Style ss:ID=\"DeviceExtras\"><Alignment ss:Horizontal=\"Center\" ss:Indent=\"0\"/><Font ss:Bold=\"1\"/><Interior ss:Color=\"#00dcff\" ss:Pattern=\"Solid\"/></Style>"
    "<Style ss:ID=\"Default\" ss:Name=\"Normal\"><Alignment ss:Vertical=\"Bottom\"/><Borders/><Font/><Interior/><NumberFormat/><Protection/></Style>"
    "<Style ss:ID=\"BoldColumn\"><Font x:Family=\"Swiss\" ss:Bold=\"1\"/></Style>"
    "<Style ss:ID=\"StringLiteral\"><NumberFormat ss:Format=\"@\"/></Style>"
    "<Style ss:ID=\"Decimal\"><NumberFormat ss:Format=\"0.0000\"/></Style>"
    "<Style ss:ID=\"Integer\"><NumberFormat ss:Format=\"0\"/></Style>"
    "<Style ss:ID=\"DateLiteral\"><NumberFormat ss:Format=\"mm/dd/yyyy;@\"/></Style>"
    "</Styles>";

namespace {

// The number of sample columns one workbook file takes; writeSpreadsheet starts a new file for the
// rest.
constexpr unsigned maxColumnsPerFile = RunData::workbookColumns;

// Text with the characters that the markup reserves replaced by references.
std::string escape(const std::string& text) {
  // Text without any reserved character is returned as it is, skipping the character loop.
  if (text.find_first_of("&<>\"") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The classic locale keeps the decimal point a '.' whatever the global locale is. The stream's
// default precision of six significant digits applies, so 1234567.0 becomes "1.23457e+06".
std::string numberText(double value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

// A cell: merge < 0 for a cell that is not merged.
void cell(std::ostream& out, const char* style, const char* type, const std::string& content, long merge = -1) {
  // merge counts the extra columns the cell covers, so merge 1 spans two columns. The content is
  // escaped, but the style and type are written as they are, so they must be plain identifiers.
  out << "<Cell";
  if (merge >= 0) out << " ss:MergeAcross=\"" << merge << "\"";
  out << " ss:StyleID=\"" << style << "\"><Data ss:Type=\"" << type << "\">" << escape(content) << "</Data></Cell>";
}

void boldCell(std::ostream& out, const std::string& text) { cell(out, "BoldColumn", "String", text); }
void unitCell(std::ostream& out, const std::string& text) { cell(out, "UnitCool", "String", text); }
// Headings span four columns and the pair cells two, so a heading sits over one name/value pair.
void headingCell(std::ostream& out, const std::string& text) { cell(out, "DeviceExtras", "String", text, 3); }
void centredPairCell(std::ostream& out, const std::string& text) { cell(out, "CenterCellH", "String", text, 1); }
void plainPairCell(std::ostream& out, const std::string& text) { cell(out, "DadosSemCinza", "String", text, 1); }

// A Number cell with sample j of buffer; an empty cell when the buffer holds no such sample.
void sampleCell(std::ostream& out, const char* style, const Buffer& buffer, unsigned j) {
  // Sample positions past the buffer's count still get a cell, an empty text one, so every row
  // keeps as many cells as the time row.
  if (j < buffer.count()) {
    cell(out, style, "Number", numberText(buffer.sample(j)));
  } else {
    cell(out, style, "String", std::string());
  }
}

// The sheet name is escaped like cell content.
void startSheet(std::ostream& out, const std::string& name) {
  out << "<Worksheet ss:Name=\"" << escape(name) << "\"><Table>";
}

void endSheet(std::ostream& out) { out << "</Table></Worksheet>"; }

// The rows "Name", "UOM" and "time", "s", times first <= j < last.
void timeHeader(std::ostream& out, const RunData& run, unsigned first, unsigned last) {
  // The sample times fill the second row, so the value rows written after it line up their samples
  // under these times.
  out << "<Row>";
  boldCell(out, "Name");
  boldCell(out, "UOM");
  out << "</Row><Row>";
  boldCell(out, "time");
  unitCell(out, "s");
  for (unsigned j = first; j < last; ++j) sampleCell(out, "Decimal", run.getTimes(), j);
  out << "</Row>";
}

// Follows getBase to the end of the chain. node must not be null, and a node with no base is its
// own answer.
const DeviceData* lastBase(const DeviceData* node) {
  while (node->getBase()) node = node->getBase();
  return node;
}

// Single-element nodes keep their plain name; others get a 1-based index, so element i = 2 of "x"
// is "x(3)".
std::string elementName(const DeviceData* node, unsigned i) {
  if (node->elementCount() == 1) return node->getName();
  return node->getName() + "(" + std::to_string(i + 1) + ")";
}

// Only direct children are searched. The first match wins, and the result is null when there is
// none.
const DeviceData* childNamed(const DeviceData* node, const char* name) {
  for (const DeviceData* child : node->getChildren()) {
    if (child->getName() == name) return child;
  }
  return nullptr;
}

// The value of an option as text, or false when the value does not hold the type that
// its code names.
bool optionText(const boost::any& value, unsigned code, std::string& text) {
  // Codes 1 to 5 expect bool, int, double, unit and string, and a bool becomes "1" or "0". Each
  // branch uses the comma operator to assign the text and return true in one statement; when the
  // cast fails, text is left untouched.
  switch (code) {
    case 1:
      if (const bool* b = boost::any_cast<bool>(&value)) return text = *b ? "1" : "0", true;
      return false;
    case 2:
      if (const int* i = boost::any_cast<int>(&value)) return text = std::to_string(*i), true;
      return false;
    case 3:
      if (const double* d = boost::any_cast<double>(&value)) return text = numberText(*d), true;
      return false;
    case 4:
      if (const Mensura::Unit* u = boost::any_cast<Mensura::Unit>(&value)) return text = u->getName(), true;
      return false;
    case 5:
      if (const std::string* s = boost::any_cast<std::string>(&value)) return text = *s, true;
      return false;
    default:
      return false;
  }
}

void emptyRows(std::ostream& out, int n) {
  for (int i = 0; i < n; ++i) out << "<Row></Row>";
}

}  // namespace

// Pairs each node named "stream" below node with its owner, the nearest node reached through a
// child link: a base keeps the owner it was reached with, while a child becomes its own owner. So
// a device whose base chain holds a "stream" node is paired with that base node. Pairs come in
// depth-first order, base before children.
bool collectStreamDevices(DeviceData* node, DeviceData* owner, bool fromBase,
                          std::vector<std::pair<DeviceData*, DeviceData*>>& pairs) {
  (void)fromBase;
  if (node->getName() == "stream") pairs.emplace_back(owner, node);
  if (node->getBase()) collectStreamDevices(node->getBase(), owner, true, pairs);
  for (DeviceData* child : node->getChildren()) collectStreamDevices(child, child, false, pairs);
  return true;
}

bool writeStreamsSheet(std::ostream& out, RunData& run) {
  // The pairs of the whole run, in the order collectStreamDevices finds them; this order sets the
  // order of the columns.
  std::vector<std::pair<DeviceData*, DeviceData*>> all;
  collectStreamDevices(&run, &run, false, all);
  // A stream without a child "F" holding elements gives no columns: it is left out.
  std::vector<std::pair<DeviceData*, DeviceData*>> pairs;
  std::vector<unsigned> width;
  // width is the element count of the stream's "F" child and sets how many columns the stream
  // takes.
  for (const auto& pair : all) {
    const DeviceData* f = childNamed(pair.second, "F");
    if (!f || f->elementCount() == 0) continue;
    pairs.push_back(pair);
    width.push_back(f->elementCount());
  }
  // When no stream has columns, no Streams sheet is written at all.
  if (pairs.empty()) return true;
  startSheet(out, "Streams");

  out << "<Row>";
  centredPairCell(out, "DeviceName");
  // The device header groups neighbouring streams whose owners' grandparents bear the same name.
  auto grandparent = [](const DeviceData* owner) -> const DeviceData* {
    return owner->getParent() ? owner->getParent()->getParent() : nullptr;
  };
  for (size_t k = 0; k < pairs.size();) {
    const DeviceData* owner = pairs[k].first;
    const DeviceData* g = grandparent(owner);
    // span is the count of extra columns: widths 3 and 2 in one group give 2 + 2 = 4, a cell
    // across five columns. A stream whose owner has no grandparent stands alone and is labelled
    // with the owner's parent.
    long span = static_cast<long>(width[k]) - 1;
    size_t next = k + 1;
    while (next < pairs.size() && g) {
      const DeviceData* h = grandparent(pairs[next].first);
      if (!h || h->getName() != g->getName()) break;
      span += width[next];
      ++next;
    }
    const DeviceData* holder = g ? g : owner->getParent();
    const std::string name = holder ? holder->getName() : std::string();
    // A span below 1, a group one column wide, is written unmerged.
    if (span < 1) {
      cell(out, "DeviceCenterH", "String", name);
    } else {
      cell(out, "DeviceCenterH", "String", name, span);
    }
    k = next;
  }
  out << "</Row><Row>";
  centredPairCell(out, "StreamName");
  for (size_t k = 0; k < pairs.size(); ++k) {
    // Each stream's name covers its width; a width of 1 gives an unmerged cell.
    cell(out, "StreamCenterH", "String", pairs[k].first->getName(), width[k] >= 2 ? static_cast<long>(width[k]) - 1 : -1);
  }
  out << "</Row>";

  // The value rows, matched by position across the streams.
  std::vector<std::ostringstream> rows;
  // Only the last sample is shown. For a run without samples, last is 0 and unused, and the value
  // cells stay empty.
  const unsigned last = run.sampleCount() > 0 ? run.sampleCount() - 1 : 0;
  const bool haveSample = run.sampleCount() > 0;
  unsigned counter = 0;
  // The first stream sets the row labels and the count of rows; later streams add their cells to
  // those rows by position.
  for (size_t k = 0; k < pairs.size(); ++k) {
    size_t row = 0;
    for (const DeviceData* v : pairs[k].second->getChildren()) {
      // ratio is how many rows a child fills: its elements divided by the stream's width, with the
      // remainder dropped. A child with fewer elements than the width gives no rows, and neither
      // does "NComp".
      const unsigned ratio = v->elementCount() / width[k];
      if (ratio == 0 || v->getName() == "NComp") continue;
      for (unsigned s = 0; s < ratio; ++s, ++row) {
        if (k == 0) {
          rows.emplace_back();
          rows.back().imbue(std::locale::classic());
          rows.back() << "<Row>";
          boldCell(rows.back(), ratio == 1 ? v->getName() : v->getName() + "(" + std::to_string(s + 1) + ")");
          unitCell(rows.back(), v->getDisplayUnit().getName());
        } else if (row >= rows.size()) {
          continue;  // more rows than the first stream: no place for them
        }
        for (unsigned e = 0; e < width[k]; ++e) {
          // counter is the number of stream columns before this stream, so the grey shading
          // alternates column by column across all streams.
          const char* style = (counter + e) % 2 == 0 ? "DadosCinza" : "DadosSemCinza";
          // When ratio > 1, elements are taken with the row index s varying fastest: for width 3
          // and ratio 2, row s = 1 takes elements 1, 3 and 5.
          const Buffer& buffer = v->getBuffers()[ratio == 1 ? e : s + e * ratio];
          if (haveSample) {
            sampleCell(rows[row], style, buffer, last);
          } else {
            cell(rows[row], style, "String", std::string());
          }
        }
      }
    }
    // Fewer rows than the first stream: empty cells keep the columns aligned.
    for (; row < rows.size(); ++row) {
      for (unsigned e = 0; e < width[k]; ++e) {
        cell(rows[row], (counter + e) % 2 == 0 ? "DadosCinza" : "DadosSemCinza", "String", std::string());
      }
    }
    counter += width[k];
  }
  // The loops open each row but do not close it; the closing tag is added here.
  for (std::ostringstream& row : rows) out << row.str() << "</Row>";
  endSheet(out);
  return true;
}

bool writeDeviceRows(std::ostream& out, DeviceData* node, bool baseCall, unsigned first, unsigned last,
                     bool deviceLevel, DeviceData* derived) {
  // Sample columns run from first up to, but not including, last.
  const unsigned n = node->elementCount();
  if (n > 0) {
    // Element rows are unshaded when the node's parent is named "stream", or when the node is a
    // base reached from a node whose base chain ends in "stream"; all other element rows are grey.
    const char* style = "DadosCinza";
    if (node->getParent() && node->getParent()->getName() == "stream") {
      style = "DadosSemCinza";
    } else if (derived && lastBase(derived)->getName() == "stream") {
      style = "DadosSemCinza";
    }
    for (unsigned i = 0; i < n; ++i) {
      out << "<Row>";
      boldCell(out, elementName(node, i));
      unitCell(out, node->getDisplayUnit().getName());
      const Buffer& buffer = node->getBuffers()[i];
      for (unsigned j = first; j < last; ++j) sampleCell(out, style, buffer, j);
      out << "</Row>";
    }
  } else if (!baseCall) {
    out << "<Row>";
    if (node->getName() == "NComp") {
      cell(out, "DadosSemCinza", "String", node->getName());
    } else {
      // The title spans the name and unit columns and every sample column. That is last - first +
      // 2 columns, so MergeAcross is last - first + 1.
      const long span = static_cast<long>(last) - static_cast<long>(first) + 1;
      const DeviceData* parent = node->getParent();
      // A child of the root (a node whose parent has no parent) is titled as a device. A node with
      // a base takes the stream style when its chain ends in "stream"; otherwise it alternates
      // between device and sub-device style by depth.
      if (parent && !parent->getParent()) {
        cell(out, "DeviceLeftH", "String", node->getName(), span);
      } else if (node->getBase()) {
        const char* style = lastBase(node)->getName() == "stream" ? "StreamLeftH"
                            : deviceLevel                         ? "DeviceLeftH"
                                                                  : "SubDeviceLeftH";
        cell(out, style, "String", node->getName(), span);
      } else {
        cell(out, "DadosCinza", "String", node->getName());
      }
    }
    out << "</Row>";
  }
  // The base is written with baseCall true and this node as derived. That suppresses the base's
  // title and lets its element rows pick the stream shading.
  if (node->getBase() && !writeDeviceRows(out, node->getBase(), true, first, last, deviceLevel, node)) return false;
  for (DeviceData* child : node->getChildren()) {
    // deviceLevel flips at each child level, while derived is passed on unchanged.
    if (!writeDeviceRows(out, child, false, first, last, !deviceLevel, derived)) return false;
  }
  return true;
}

void writeOptionRows(std::ostream& out, RunData& run) {
  bool pluginsStarted = false;
  for (const OptionEntry& entry : run.getOptions()) {
    // Within the bits under 0xf0000, the value 0x20000 marks plug-in entries, which write no row
    // of their own. The first of them opens the "Plugins" heading, and every later entry is then
    // written under it.
    const unsigned type = static_cast<unsigned>(entry.type);
    if ((type & 0xf0000u) == 0x20000u) {
      if (!pluginsStarted) {
        emptyRows(out, 2);
        out << "<Row>";
        headingCell(out, "Plugins");
        out << "</Row><Row>";
        centredPairCell(out, "Name");
        centredPairCell(out, "Value");
        out << "</Row>";
        pluginsStarted = true;
      }
      continue;
    }
    // The low four bits give the kind: 0 is a heading over four columns, 1 to 5 a scalar, 6 a list
    // of texts and 7 a list of numbers. Codes 8 to 15 write nothing.
    const unsigned code = type & 0xfu;
    if (code == 0) {
      out << "<Row>";
      cell(out, "CenterCellH", "String", entry.name, 3);
      out << "</Row>";
    } else if (code <= 5) {
      std::string text;
      // A value that does not match its code is written as an empty cell, so the name still shows.
      if (!optionText(entry.value, code, text)) text.clear();
      out << "<Row>";
      plainPairCell(out, entry.name);
      plainPairCell(out, text);
      out << "</Row>";
    } else if (code <= 7) {
      // A list whose element type does not suit its code yields no items and one row with an empty
      // value. Otherwise the first item shares the row with the name, and the rest follow on rows
      // with an empty name.
      std::vector<std::string> items;
      if (const auto* texts = boost::any_cast<std::vector<std::string>>(&entry.value)) {
        if (code == 6) items = *texts;
      } else if (const auto* numbers = boost::any_cast<std::vector<double>>(&entry.value)) {
        if (code == 7) {
          for (double d : *numbers) items.push_back(numberText(d));
        }
      }
      out << "<Row>";
      plainPairCell(out, entry.name);
      plainPairCell(out, items.empty() ? std::string() : items[0]);
      out << "</Row>";
      for (size_t i = 1; i < items.size(); ++i) {
        out << "<Row>";
        plainPairCell(out, std::string());
        plainPairCell(out, items[i]);
        out << "</Row>";
      }
    }
  }
}

bool writeDeviceSheets(std::ostream& out, RunData& run, unsigned first, unsigned last) {
  // The main sheet is named after the run and takes the run's base and those children that hold
  // elements; children without elements get sheets of their own after it.
  startSheet(out, run.getName());
  timeHeader(out, run, first, last);
  if (run.getBase() && !writeDeviceRows(out, run.getBase(), false, first, last, true, nullptr)) return false;
  for (DeviceData* child : run.getChildren()) {
    if (child->elementCount() > 0 && !writeDeviceRows(out, child, false, first, last, true, nullptr)) return false;
  }
  emptyRows(out, 2);
  out << "<Row>";
  headingCell(out, "Connections");
  out << "</Row><Row>";
  centredPairCell(out, "From");
  centredPairCell(out, "To");
  out << "</Row>";
  const std::vector<std::string>& connections = run.getConnections();
  // Connections are stored flat as from, to, from, to; an odd last entry gets an empty To cell.
  for (size_t i = 0; i < connections.size(); i += 2) {
    out << "<Row>";
    plainPairCell(out, connections[i]);
    plainPairCell(out, i + 1 < connections.size() ? connections[i + 1] : std::string());
    out << "</Row>";
  }
  emptyRows(out, 2);
  out << "<Row>";
  headingCell(out, "Options");
  out << "</Row><Row>";
  centredPairCell(out, "Name");
  centredPairCell(out, "Value");
  out << "</Row>";
  writeOptionRows(out, run);
  endSheet(out);
  // Each of these sheets repeats the time header for the same range, first to last.
  for (DeviceData* child : run.getChildren()) {
    if (child->elementCount() > 0) continue;
    startSheet(out, child->getName());
    timeHeader(out, run, first, last);
    if (!writeDeviceRows(out, child, false, first, last, true, nullptr)) return false;
    endSheet(out);
  }
  return true;
}

bool writeAllValuesRows(std::ostream& out, DeviceData* node, bool baseCall) {
  // A node owned by a RunData is written over the run's sample count, padding short buffers with
  // empty cells; any other node is written over its buffer's own count.
  const RunData* run = dynamic_cast<const RunData*>(node->getOwner());
  const unsigned n = node->elementCount();
  for (unsigned i = 0; i < n; ++i) {
    const Buffer& buffer = node->getBuffers()[i];
    const unsigned samples = run ? run->sampleCount() : buffer.count();
    out << "<Row>";
    boldCell(out, elementName(node, i));
    unitCell(out, node->getDisplayUnit().getName());
    for (unsigned j = 0; j < samples; ++j) sampleCell(out, "Decimal", buffer, j);
    out << "</Row>";
  }
  if (n == 0 && !baseCall) {
    out << "<Row>";
    boldCell(out, node->getName());
    out << "</Row>";
  }
  if (node->getBase() && !writeAllValuesRows(out, node->getBase(), true)) return false;
  for (DeviceData* child : node->getChildren()) {
    if (!writeAllValuesRows(out, child, false)) return false;
  }
  return true;
}

bool writeAllValuesSheet(std::ostream& out, RunData& run) {
  // Unlike the device sheets, every sample is written here, with no split at the column limit.
  startSheet(out, "All Values");
  timeHeader(out, run, 0, run.sampleCount());
  const bool ok = writeAllValuesRows(out, &run, false);
  endSheet(out);
  return ok;
}

std::string RunData::laterWorkbookName(const std::string& fileName, unsigned long n) {
  const FX::FXString name(fileName.c_str());
  const std::string stem = FX::FXPath::stripExtension(name).text();
  const std::string extension = FX::FXPath::extension(name).text();
  // Numbers below ten get a leading zero: "out.xml" with n = 0 gives "out-00.xml", and n = 12
  // gives "out-12.xml".
  return stem + (n <= 9 ? "-0" : "-") + std::to_string(n) + "." + extension;
}

bool RunData::writeSpreadsheet(const char* fileName, std::string* error, std::string* warning) {
  if (warning) warning->clear();
  const unsigned total = sampleCount();
  // These early failures leave error untouched.
  if (!flowsheet_ || !flowsheet_->getModel() || !fileName) return false;
  std::string path = fileName;
  unsigned first = 0;
  // The first file covers samples 0 up to the column limit; a run with no samples still gets one
  // file, with headers only.
  unsigned last = std::min(total, maxColumnsPerFile);
  // Each workbook in a new file; all of them take their places at the end.
  std::vector<std::unique_ptr<WholeFile>> files;
  // Trace with 250 samples and a limit of 100: the first file, at fileName, takes [0, 100); the
  // second, at laterWorkbookName(fileName, 0), takes [100, 200); the third (n = 1) takes [200,
  // 250). Then last reaches total and the loop ends.
  for (unsigned n = 0;; ++n) {
    // Every WholeFile stays in files until the end, since install is called only once all of them
    // are finished.
    files.emplace_back(new WholeFile(path));
    WholeFile& file = *files.back();
    if (!file.create(error)) return false;
    std::ostream& out = file.stream();
    out.imbue(std::locale::classic());
    out << spreadsheetHeader;
    // The Streams sheet shows the run's last sample in every file, whatever range that file
    // covers.
    writeStreamsSheet(out, *this);
    writeDeviceSheets(out, *this, first, last);
    out << "</Workbook>";
    if (!file.finish(error)) return false;
    if (last >= total) break;
    first = last;
    last = total - first <= maxColumnsPerFile ? total : first + maxColumnsPerFile;
    path = laterWorkbookName(fileName, n);
  }
  // Install runs only after every file was written, so a write failure installs none of them. An
  // install failure stops at that file, with the earlier ones already in place.
  for (const std::unique_ptr<WholeFile>& file : files) {
    const bool installed = file->install(error);
    // The files' warnings are joined with line breaks, including the warning of a file whose
    // install failed.
    if (warning && !file->warning().empty()) *warning += (warning->empty() ? "" : "\n") + file->warning();
    if (!installed) return false;
  }
  return true;
}

}  // namespace KUTA
