// The spreadsheet report: the fixed header, the sheets and cells as an independent XML
// reader sees them (tests/data/tasks/workbook_cells.py), xmllint on every workbook, and the
// splitting of long runs into numbered files.
#include "tasks/spreadsheet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "flowsheet/device_fixture.h"
#include "flowsheet/flowsheet.h"
#include "language/model.h"
#include "tasks/run_data.h"

namespace {

using KUTA::Device;
using KUTA::FlowSheet;
using KUTA::Model;
using KUTA::OptionEntry;
using KUTA::RunData;

// Reads the whole file as bytes; a path that cannot be opened gives an empty string, so a
// comparison against it fails instead of crashing.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// True for any existing entry, folders included, because access with F_OK only checks that the
// name resolves.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Runs command through the shell and returns everything it printed on standard output; the exit
// status is dropped, and a failed popen gives an empty string.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// xmllint with --noout prints nothing and exits with status 0 only for a file that parses, so this
// is true only for a well-formed workbook.
bool xmlValid(const std::string& path) { return std::system(("xmllint --noout '" + path + "'").c_str()) == 0; }

// Asks the reader script for one sheet's rows, one line per row with cells joined by '|', each
// cell as style, an optional +N, type and text; an empty row is an empty line. KUTA_TEST_DATA_DIR
// must expand to a string literal, since it is joined to its neighbours at compile time.
std::string cells(const std::string& path, const std::string& sheet) {
  return run("/usr/bin/python3 " KUTA_TEST_DATA_DIR "/tasks/workbook_cells.py '" + path + "' '" + sheet + "'");
}

// Counts matches that may overlap, because each search restarts one character after the last hit:
// "aa" occurs twice in "aaa".
size_t occurrences(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

class SpreadsheetTest : public ::testing::Test, public DeviceModels {
protected:
  // mkdtemp fills in the XXXXXX in place, so after the call pattern holds the new folder's name;
  // if it fails, the ASSERT stops the test before dir is used.
  void SetUp() override {
    char pattern[] = "/tmp/spreadsheet_testXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  // Removes the folder with everything the test left in it, the numbered workbooks included.
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  // Records count samples: time j, x element i = j + i / 10.
  void recordRun(FlowSheet& fs, RunData& data, const std::vector<KUTA::VarNode*>& x, unsigned count) {
    // The history is sized before the first record so that the run can hold all count samples the
    // split tests expect.
    data.setHistorySize(count);
    for (unsigned j = 0; j < count; ++j) {
      *fs.getTime()->getValuePtr() = j;
      // With three elements at j = 1 this sets 1, 1.1 and 1.2, the x(1) to x(3) values in the
      // second time column of the Plant sheet.
      for (size_t i = 0; i < x.size(); ++i) x[i]->setValue(j + static_cast<double>(i) / 10);
      data.record();
    }
  }

  std::string dir;
};

TEST_F(SpreadsheetTest, HeaderFlowSheetSheetAndDeviceSheets) {
  // Every later offset of 2019 into a workbook relies on this length, since the sheets start right
  // after the fixed header.
  EXPECT_EQ(std::strlen(KUTA::spreadsheetHeader), 2019u);
  FlowSheet fs(plant);
  std::vector<KUTA::VarNode*> x = fill(fs.findChild("x"), 3);
  std::vector<KUTA::VarNode*> level = fill(fs.findChild("tank")->findChild("level"), 1);
  // recordRun never touches level, so both time columns of the tank sheet show 4.
  level[0]->setValue(4.0);
  RunData data(&fs);
  recordRun(fs, data, x, 2);
  // The two names form a single From/To row in the Connections table of the Plant sheet.
  data.getConnections() = {"feed.f", "tank.level"};
  std::vector<OptionEntry>& options = data.getOptions();
  options.clear();
  // An entry with an empty value becomes a heading row spanning the table (CenterCellH+3), as
  // Solver shows in the expected cells.
  options.emplace_back("Solver", boost::any(), 0);
  options.emplace_back("Tolerance", 1e-6, 3);
  options.emplace_back("Title", std::string("a&b<c>\"d\""), 5);
  // A vector spreads over several rows: the name stands on the first, and each further value gets
  // an empty name cell.
  options.emplace_back("Grid", std::vector<double>{1, 2.5, 3}, 7);
  options.emplace_back("Dynamic", true, 1);
  options.emplace_back("Steps", 12, 2);
  options.emplace_back("Wrong", 12, 3);  // an int where a double belongs: empty value
  // The first Model::TYPE_PLUGIN entry closes the Options table and opens the Plugins table, and
  // adds no row of its own; the repeated one between alpha and beta opens no second table, so both
  // land in one Plugins table.
  options.emplace_back("Model::TYPE_PLUGIN", boost::any(), 0x20000);
  options.emplace_back("alpha", 0.5, 3);
  options.emplace_back("Model::TYPE_PLUGIN", boost::any(), 0x20000);
  options.emplace_back("beta", std::vector<std::string>{"u"}, 6);

  const std::string path = dir + "/results.xml";
  ASSERT_TRUE(data.writeSpreadsheet(path.c_str()));
  const std::string text = readFile(path);
  // The workbook is the header byte for byte, then the worksheets, then the closing tag checked
  // two lines below.
  EXPECT_EQ(text.substr(0, 2019), KUTA::spreadsheetHeader);
  // The flowsheet has no streams, so the first worksheet is Plant rather than Streams; in the
  // streams test Streams comes first.
  EXPECT_EQ(text.substr(2019, 47), "<Worksheet ss:Name=\"Plant\"><Table><Row><Cell ss");  // no Streams sheet
  EXPECT_EQ(text.substr(text.size() - 11), "</Workbook>");
  // The Title text is escaped for XML in the file; the reader turns it back into a&b<c>"d" in the
  // Options rows.
  EXPECT_NE(text.find("a&amp;b&lt;c&gt;&quot;d&quot;"), std::string::npos);
  EXPECT_TRUE(xmlValid(path));
  EXPECT_FALSE(exists(dir + "/results-00.xml"));

  // The time row uses Decimal style, variables use DadosCinza with an empty unit cell, and each
  // further table follows two empty rows, with its title in DeviceExtras+3.
  EXPECT_EQ(cells(path, "Plant"),
            "BoldColumn:String:Name|BoldColumn:String:UOM\n"
            "BoldColumn:String:time|UnitCool:String:s|Decimal:Number:0|Decimal:Number:1\n"
            "BoldColumn:String:x(1)|UnitCool:String:|DadosCinza:Number:0|DadosCinza:Number:1\n"
            "BoldColumn:String:x(2)|UnitCool:String:|DadosCinza:Number:0.1|DadosCinza:Number:1.1\n"
            "BoldColumn:String:x(3)|UnitCool:String:|DadosCinza:Number:0.2|DadosCinza:Number:1.2\n"
            "\n\n"
            "DeviceExtras+3:String:Connections\n"
            "CenterCellH+1:String:From|CenterCellH+1:String:To\n"
            "DadosSemCinza+1:String:feed.f|DadosSemCinza+1:String:tank.level\n"
            "\n\n"
            "DeviceExtras+3:String:Options\n"
            "CenterCellH+1:String:Name|CenterCellH+1:String:Value\n"
            "CenterCellH+3:String:Solver\n"
            "DadosSemCinza+1:String:Tolerance|DadosSemCinza+1:String:1e-06\n"
            "DadosSemCinza+1:String:Title|DadosSemCinza+1:String:a&b<c>\"d\"\n"
            "DadosSemCinza+1:String:Grid|DadosSemCinza+1:String:1\n"
            "DadosSemCinza+1:String:|DadosSemCinza+1:String:2.5\n"
            "DadosSemCinza+1:String:|DadosSemCinza+1:String:3\n"
            "DadosSemCinza+1:String:Dynamic|DadosSemCinza+1:String:1\n"
            "DadosSemCinza+1:String:Steps|DadosSemCinza+1:String:12\n"
            "DadosSemCinza+1:String:Wrong|DadosSemCinza+1:String:\n"
            "\n\n"
            "DeviceExtras+3:String:Plugins\n"
            "CenterCellH+1:String:Name|CenterCellH+1:String:Value\n"
            "DadosSemCinza+1:String:alpha|DadosSemCinza+1:String:0.5\n"
            "DadosSemCinza+1:String:beta|DadosSemCinza+1:String:u\n");
  // T was never filled, so its row holds only its name, with no unit or values.
  EXPECT_EQ(cells(path, "tank"),
            "BoldColumn:String:Name|BoldColumn:String:UOM\n"
            "BoldColumn:String:time|UnitCool:String:s|Decimal:Number:0|Decimal:Number:1\n"
            "DeviceLeftH+3:String:tank\n"
            "BoldColumn:String:level|UnitCool:String:|DadosCinza:Number:4|DadosCinza:Number:4\n"
            "DadosCinza:String:T\n");
  // A device directly under the FlowSheet is DeviceLeftH whatever its base; its sub-devices
  // alternate by depth.
  EXPECT_EQ(cells(path, "tagged"),
            "BoldColumn:String:Name|BoldColumn:String:UOM\n"
            "BoldColumn:String:time|UnitCool:String:s|Decimal:Number:0|Decimal:Number:1\n"
            "DeviceLeftH+3:String:tagged\n"
            "DadosCinza:String:level\n"
            "DadosCinza:String:T\n"
            "DadosCinza:String:extra\n");

  // writeAllValuesSheet writes one worksheet without header or closing tag; the test adds both so
  // that xmllint and the reader can check it.
  std::ostringstream all;
  EXPECT_TRUE(KUTA::writeAllValuesSheet(all, data));
  const std::string allPath = dir + "/all.xml";
  // The ofstream is a temporary that closes at the end of this statement, so the file is complete
  // before xmllint reads it.
  std::ofstream(allPath) << KUTA::spreadsheetHeader << all.str() << "</Workbook>";
  EXPECT_TRUE(xmlValid(allPath));
  const std::string allCells = cells(allPath, "All Values");
  // Everything before the tank heading is the header row, the time row and a Plant heading row;
  // x(2) is looked for anywhere, in Decimal style rather than the DadosCinza of the Plant sheet.
  EXPECT_EQ(allCells.substr(0, allCells.find("BoldColumn:String:tank")),
            "BoldColumn:String:Name|BoldColumn:String:UOM\n"
            "BoldColumn:String:time|UnitCool:String:s|Decimal:Number:0|Decimal:Number:1\n"
            "BoldColumn:String:Plant\n");
  EXPECT_NE(allCells.find("BoldColumn:String:x(2)|UnitCool:String:|Decimal:Number:0.1|Decimal:Number:1.1\n"),
            std::string::npos);
}

TEST_F(SpreadsheetTest, LongRunsAreSplitIntoNumberedFiles) {
  struct Case {
    unsigned samples;
    const char* name;
    std::vector<std::pair<std::string, unsigned>> files;  // file, time columns
  };
  // Each workbook holds at most 250 time columns: 600 samples give 250 + 250 + 100 over
  // results.xml, results-00.xml and results-01.xml. The number goes before the extension, and a
  // name without one gets "-00.". For 2751 samples, the base file and -00 to -09 hold 2750, and
  // -10 holds the last.
  const Case cases[] = {
      {250, "r.xml", {{"r.xml", 250}}},
      {251, "r.xml", {{"r.xml", 250}, {"r-00.xml", 1}}},
      {600, "results.xml", {{"results.xml", 250}, {"results-00.xml", 250}, {"results-01.xml", 100}}},
      {251, "plain", {{"plain", 250}, {"plain-00.", 1}}},
      {2751, "long.xml", {{"long-08.xml", 250}, {"long-09.xml", 250}, {"long-10.xml", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    FlowSheet fs(plant);
    std::vector<KUTA::VarNode*> x = fill(fs.findChild("x"), 1);
    RunData data(&fs);
    recordRun(fs, data, x, c.samples);
    ASSERT_TRUE(data.writeSpreadsheet((dir + "/" + c.name).c_str()));
    for (const auto& file : c.files) {
      const std::string path = dir + "/" + file.first;
      ASSERT_TRUE(exists(path)) << path;
      // The time row stands on the FlowSheet sheet and on each of the four device sheets.
      EXPECT_EQ(occurrences(readFile(path), "ss:StyleID=\"Decimal\""), 5 * file.second) << path;
    }
    EXPECT_TRUE(xmlValid(dir + "/" + c.files.back().first));
  }
  // The 2751st sample fills long-10.xml, so no long-11.xml follows it.
  EXPECT_FALSE(exists(dir + "/long-11.xml"));
  // The second file continues the time axis at 250 instead of restarting at 0, and the x row
  // carries the matching value; the compared prefix covers these rows and the empty row after
  // them.
  EXPECT_EQ(cells(dir + "/r-00.xml", "Plant").substr(0, 165),
            "BoldColumn:String:Name|BoldColumn:String:UOM\n"
            "BoldColumn:String:time|UnitCool:String:s|Decimal:Number:250\n"
            "BoldColumn:String:x|UnitCool:String:|DadosCinza:Number:250\n\n");
}

TEST_F(SpreadsheetTest, FailuresGiveFalse) {
  // A RunData without a FlowSheet, a path in a missing folder and a device that reports no space
  // each make writeSpreadsheet return false.
  RunData empty;
  EXPECT_FALSE(empty.writeSpreadsheet((dir + "/e.xml").c_str()));
  FlowSheet fs(plant);
  RunData data(&fs);
  EXPECT_FALSE(data.writeSpreadsheet((dir + "/no/such/dir.xml").c_str()));
  EXPECT_FALSE(data.writeSpreadsheet("/dev/full"));
}

// The workbooks of one run replace the files of their names together or not at all: when a
// later one cannot be written, the earlier files are left as they were.
TEST_F(SpreadsheetTest, WorkbooksReplaceTheEarlierFilesTogether) {
  FlowSheet fs(plant);
  std::vector<KUTA::VarNode*> x = fill(fs.findChild("x"), 1);
  RunData data(&fs);
  recordRun(fs, data, x, 600);
  // 600 samples give three workbooks, long.xml, long-00.xml and long-01.xml; the first two get
  // earlier contents so the test can see whether they change.
  const std::string first = dir + "/long.xml", second = dir + "/long-00.xml";
  std::ofstream(first) << "earlier first";
  std::ofstream(second) << "earlier second";
  ASSERT_EQ(mkdir((dir + "/long-01.xml").c_str(), 0755), 0);  // the third cannot be written
  std::string error;
  EXPECT_FALSE(data.writeSpreadsheet(first.c_str(), &error));
  EXPECT_EQ(error, "cannot write " + dir + "/long-01.xml: Is a directory");
  EXPECT_EQ(readFile(first), "earlier first");
  EXPECT_EQ(readFile(second), "earlier second");
  // No half-written file remains: the folder holds only the two earlier files and the blocking
  // folder.
  EXPECT_EQ(run("ls -A '" + dir + "'"), "long-00.xml\nlong-01.xml\nlong.xml\n");
  // Once it can, all three are written.
  ASSERT_EQ(rmdir((dir + "/long-01.xml").c_str()), 0);
  ASSERT_TRUE(data.writeSpreadsheet(first.c_str(), &error)) << error;
  for (const std::string& path : {first, second, dir + "/long-01.xml"})
    EXPECT_NE(readFile(path).find("</Workbook>"), std::string::npos) << path;
}

// Streams: "stream" with F, T, z and NComp; a Unit holding inlet and outlet streams;
// a FlowSheet with a unit u1 and a two-column stream feed of its own.
TEST_F(SpreadsheetTest, StreamsSheetGroupsAndShading) {
  Model* stream = entity("stream", Model::TYPE_MODEL, 60);
  for (const char* name : {"F", "T", "z", "NComp"}) declare(stream, name, 0, real, 61);
  Model* unit = entity("Unit", Model::TYPE_MODEL, 70);
  declare(unit, "inlet", 0, stream, 71);
  declare(unit, "outlet", 0, stream, 72);
  Model* works = entity("Works", Model::TYPE_FLOWSHEET, 80);
  declare(works, "u1", 0, unit, 81);
  declare(works, "feed", 0, stream, 82);
  FlowSheet fs(works);
  // Element counts: single-column streams F 1, T 1, z 2; feed F 2, T 2, z 4; NComp 1.
  // Values: 100 * stream + 10 * member + element.
  int streamIndex = 0;
  for (Device* s : {fs.findChild("u1")->findChild("inlet"), fs.findChild("u1")->findChild("outlet"),
                    fs.findChild("feed")}) {
    const long width = streamIndex == 2 ? 2 : 1;
    int member = 0;
    for (const char* name : {"F", "T", "z", "NComp"}) {
      const long n = std::string(name) == "z" ? 2 * width : std::string(name) == "NComp" ? 1 : width;
      std::vector<KUTA::VarNode*> v = fill(s->findChild(name), n);
      // For example, feed (stream 2), z (member 2), element 3 gets 223, the last value of the z(2)
      // row.
      for (long e = 0; e < n; ++e) v[static_cast<size_t>(e)]->setValue(100.0 * streamIndex + 10 * member + e);
      ++member;
    }
    ++streamIndex;
  }
  RunData data(&fs);
  // The values do not change between the two records; the Streams sheet shows one value per stream
  // column, not one per time column.
  data.setHistorySize(2);
  data.record();
  data.record();
  const std::string path = dir + "/streams.xml";
  ASSERT_TRUE(data.writeSpreadsheet(path.c_str()));
  EXPECT_TRUE(xmlValid(path));
  EXPECT_EQ(readFile(path).substr(2019, 29), "<Worksheet ss:Name=\"Streams\">");
  // Value cells alternate DadosCinza and DadosSemCinza by column, and u1 and Works each head two
  // merged columns. feed's four z values fill its two columns in order: 220 and 221 under the
  // first, 222 and 223 under the second. NComp gets no row.
  EXPECT_EQ(cells(path, "Streams"),
            "CenterCellH+1:String:DeviceName|DeviceCenterH+1:String:u1|DeviceCenterH+1:String:Works\n"
            "CenterCellH+1:String:StreamName|StreamCenterH:String:inlet|StreamCenterH:String:outlet|"
            "StreamCenterH+1:String:feed\n"
            "BoldColumn:String:F|UnitCool:String:|DadosCinza:Number:0|DadosSemCinza:Number:100|"
            "DadosCinza:Number:200|DadosSemCinza:Number:201\n"
            "BoldColumn:String:T|UnitCool:String:|DadosCinza:Number:10|DadosSemCinza:Number:110|"
            "DadosCinza:Number:210|DadosSemCinza:Number:211\n"
            "BoldColumn:String:z(1)|UnitCool:String:|DadosCinza:Number:20|DadosSemCinza:Number:120|"
            "DadosCinza:Number:220|DadosSemCinza:Number:222\n"
            "BoldColumn:String:z(2)|UnitCool:String:|DadosCinza:Number:21|DadosSemCinza:Number:121|"
            "DadosCinza:Number:221|DadosSemCinza:Number:223\n");
  // On the u1 sheet the inlet is a stream heading below the device, and its F values are
  // DadosSemCinza in both time columns.
  const std::string u1 = cells(path, "u1");
  EXPECT_NE(u1.find("DeviceLeftH+3:String:u1\nStreamLeftH+3:String:inlet\n"
                    "BoldColumn:String:F|UnitCool:String:|DadosSemCinza:Number:0|DadosSemCinza:Number:0\n"),
            std::string::npos)
      << u1;
}

// Streams whose members differ: rows are matched by position; a stream with fewer rows gets
// empty cells, one with more adds none, one without "F" values is left out.
TEST_F(SpreadsheetTest, StreamsWithDifferentMembersKeepTheColumnsAligned) {
  Model* stream = entity("stream", Model::TYPE_MODEL, 60);
  for (const char* name : {"F", "T", "z"}) declare(stream, name, 0, real, 61);
  Model* mixed = entity("Mixed", Model::TYPE_FLOWSHEET, 80);
  for (const char* name : {"a", "b", "c", "d"}) declare(mixed, name, 0, stream, 81);
  FlowSheet fs(mixed);
  struct Member {
    const char* stream;
    const char* name;
    long n;
    double first;
  };
  const Member members[] = {{"a", "F", 1, 1},  {"a", "T", 1, 2},  {"a", "z", 2, 3},  {"b", "F", 1, 11},
                            {"b", "z", 2, 13}, {"c", "F", 1, 21}, {"c", "T", 1, 22}, {"c", "z", 3, 23},
                            {"d", "T", 1, 32}};
  for (const Member& m : members) {
    std::vector<KUTA::VarNode*> v = fill(fs.findChild(m.stream)->findChild(m.name), m.n);
    for (long e = 0; e < m.n; ++e) v[static_cast<size_t>(e)]->setValue(m.first + static_cast<double>(e));
  }
  RunData data(&fs);
  data.setHistorySize(1);
  data.record();
  const std::string path = dir + "/mixed.xml";
  ASSERT_TRUE(data.writeSpreadsheet(path.c_str()));
  EXPECT_TRUE(xmlValid(path));
  // Row labels follow the first stream, a. b has no T, so its z values move up one row and its
  // last cell stays empty; c's third z value, 25, has no row and is dropped; d has no F and gets
  // no column. Each column names its device Mixed, unmerged.
  EXPECT_EQ(cells(path, "Streams"),
            "CenterCellH+1:String:DeviceName|DeviceCenterH:String:Mixed|DeviceCenterH:String:Mixed|"
            "DeviceCenterH:String:Mixed\n"
            "CenterCellH+1:String:StreamName|StreamCenterH:String:a|StreamCenterH:String:b|StreamCenterH:String:c\n"
            "BoldColumn:String:F|UnitCool:String:|DadosCinza:Number:1|DadosSemCinza:Number:11|DadosCinza:Number:21\n"
            "BoldColumn:String:T|UnitCool:String:|DadosCinza:Number:2|DadosSemCinza:Number:13|DadosCinza:Number:22\n"
            "BoldColumn:String:z(1)|UnitCool:String:|DadosCinza:Number:3|DadosSemCinza:Number:14|DadosCinza:Number:23\n"
            "BoldColumn:String:z(2)|UnitCool:String:|DadosCinza:Number:4|DadosSemCinza:String:|DadosCinza:Number:24\n");
}

}  // namespace
