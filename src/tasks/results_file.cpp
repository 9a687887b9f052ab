// Results files: a results tree as text, written token by token and read back with every
// token checked.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <locale>
#include <sstream>

#include "platform/input_file.h"
#include "tasks/run_data.h"
#include "tasks/whole_file.h"

namespace KUTA {

bool DeviceData::save(std::ostream& out, const DeviceData* node) {
  out << node->name_ << "\n";
  const MDArray::Array<Buffer>& buffers = node->buffers_;
  if (!buffers.getData()) {
    out << 0 << " ";
  } else {
    const std::vector<long>& shape = buffers.shape();
    out << shape.size() << " ";
    for (long extent : shape) out << extent << " ";
    const long size = buffers.size();
    for (long i = 0; i < size; ++i) {
      const Buffer& buffer = buffers[static_cast<unsigned>(i)];
      const unsigned n = buffer.count();
      out << n << " ";
      for (unsigned k = 0; k < n; ++k) out << buffer.sample(k) << " ";
    }
  }
  out << (node->base_ ? 1 : 0) << "\n";
  if (node->base_ && !save(out, node->base_)) return false;
  out << "\n" << node->children_.size() << "\n";
  for (const DeviceData* child : node->children_) {
    if (!save(out, child)) return false;
  }
  return static_cast<bool>(out);
}

bool RunData::save(std::ostream& out) const {
  out << name_ << "\n" << times_.count() << " ";
  for (unsigned k = 0; k < times_.count(); ++k) out << times_.sample(k) << " ";
  out << "\n";
  return DeviceData::save(out, this);
}

bool RunData::save(const std::string& path, std::string* error, std::string* warning) const {
  if (warning) warning->clear();
  WholeFile file(path);
  if (!file.create(error)) return false;
  std::ostream& out = file.stream();
  out.imbue(std::locale::classic());
  if (!save(out)) {
    if (error) *error = "cannot write " + path + ": " + std::strerror(file.writeFailure());
    return false;
  }
  const bool saved = file.finish(error) && file.install(error);
  if (warning) *warning = file.warning();
  return saved;
}

// Reads the tokens of a results file, one at a time, with the line each starts on. Every
// count is checked against the input that remains, so that nothing is allocated from a
// number the text cannot back; nodes deeper than maxDepth are refused.
class ResultsFileReader {
public:
  static constexpr int maxDepth = 1000;
  static constexpr unsigned long maxProduct = 1UL << 62;

  ResultsFileReader(const std::string& text, const std::string& fileName) : text_(text), fileName_(fileName) {}

  bool word(std::string& out, const char* what) {
    if (!next(what)) return false;
    out.assign(text_, start_, pos_ - start_);
    return true;
  }

  // A decimal count no larger than the bytes that remain (each counted item needs one).
  bool count(unsigned long& out, const char* what) {
    return count(out, what, static_cast<unsigned long>(text_.size() - pos_));
  }

  // A decimal count no larger than limit.
  bool count(unsigned long& out, const char* what, unsigned long limit) {
    if (!next(what)) return false;
    unsigned long value = 0;
    for (size_t i = start_; i < pos_; ++i) {
      const char c = text_[i];
      if (c < '0' || c > '9') return fail(std::string("expected ") + what + ", found '" + token() + "'");
      const unsigned long digit = static_cast<unsigned long>(c - '0');
      if (value > limit / 10 || value * 10 + digit > limit) {
        return fail(std::string(what) + " " + token() + " is larger than the rest of the file can hold");
      }
      value = value * 10 + digit;
    }
    out = value;
    return true;
  }

  // A number as the writer writes it: the C library's reading, nan and inf included.
  bool number(double& out, const char* what) {
    if (!next(what)) return false;
    const std::string text = token();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || text.empty()) {
      return fail(std::string("expected ") + what + ", found '" + text + "'");
    }
    out = value;
    return true;
  }

  // Reads one node, its base node and its children into node.
  bool readNode(DeviceData* node, int depth) {
    if (depth > maxDepth) return fail("nodes nested deeper than 1000 levels");
    if (!word(node->name_, "a node name")) return false;
    unsigned long dimensions = 0;
    if (!count(dimensions, "a number of dimensions")) return false;
    if (dimensions > 0) {
      std::vector<long> shape;
      // An extent of 0 makes an array without elements whatever the other extents are, so
      // extents are bounded only so that their product stays within a long; the element
      // count is checked against the input once all extents are read.
      unsigned long product = 1;  // of the nonzero extents
      bool empty = false;
      for (unsigned long d = 0; d < dimensions; ++d) {
        unsigned long extent = 0;
        if (!count(extent, "an extent", maxProduct)) return false;
        if (extent == 0) {
          empty = true;
        } else {
          if (product > maxProduct / extent) return fail("the extents give more elements than the rest of the file can hold");
          product *= extent;
        }
        shape.push_back(static_cast<long>(extent));
      }
      const unsigned long elements = empty ? 0 : product;
      if (elements > text_.size() - pos_) return fail("the extents give more elements than the rest of the file can hold");
      node->buffers_ = MDArray::Array<Buffer>(shape);
      for (unsigned long e = 0; e < elements; ++e) {
        unsigned long n = 0;
        if (!count(n, "a sample count")) return false;
        Buffer& buffer = node->buffers_[static_cast<unsigned>(e)];
        buffer.resize(static_cast<unsigned>(n));
        for (unsigned long k = 0; k < n; ++k) {
          double value = 0.0;
          if (!number(value, "a sample")) return false;
          buffer.store(value);
        }
      }
    }
    unsigned long marker = 0;
    if (!count(marker, "a base marker")) return false;
    if (marker > 1) return fail("base marker " + token() + " is neither 0 nor 1");
    if (marker == 1) {
      node->base_ = new DeviceData(node, node->owner_, std::string());
      if (!readNode(node->base_, depth + 1)) return false;
    }
    unsigned long children = 0;
    if (!count(children, "a number of children")) return false;
    for (unsigned long c = 0; c < children; ++c) {
      DeviceData* child = new DeviceData(node, node->owner_, std::string());
      node->children_.push_back(child);
      if (!readNode(child, depth + 1)) return false;
    }
    return true;
  }

  // Nothing but white space may follow the tree.
  bool end() {
    skipSpace();
    if (pos_ < text_.size()) {
      start_ = pos_;
      return fail("unexpected text after the results tree");
    }
    return true;
  }

  const std::string& error() const { return error_; }

private:
  void skipSpace() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\n') {
        ++line_;
      } else if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') {
        break;
      }
      ++pos_;
    }
  }

  bool next(const char* what) {
    skipSpace();
    if (pos_ >= text_.size()) return fail(std::string("unexpected end of file, expected ") + what);
    start_ = pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') break;
      ++pos_;
    }
    return true;
  }

  std::string token() const {
    const size_t length = pos_ - start_;
    if (length <= 40) return text_.substr(start_, length);
    return text_.substr(start_, 40) + "...";
  }

  bool fail(const std::string& what) {
    std::ostringstream message;
    message << "results file '" << fileName_ << "', line " << line_ << ": " << what;
    error_ = message.str();
    return false;
  }

  const std::string& text_;
  const std::string& fileName_;
  size_t pos_ = 0;
  size_t start_ = 0;
  long line_ = 1;
  std::string error_;
};

bool RunData::load(const std::string& path) {
  InputFileStatus status;
  std::FILE* in = openInputFile(path.c_str(), "rb", maxResultsFileBytes, &status);
  if (!in) {
    loadError_ = "results file '" + path + "': " +
                 (status == InputFileStatus::missing
                      ? std::string("cannot open the file")
                      : "the file " + inputFileProblem(status, maxResultsFileBytes));
    return false;
  }
  std::string text;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, got);
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) {
    loadError_ = "results file '" + path + "': cannot read the file";
    return false;
  }
  return loadText(text, path);
}

bool RunData::loadText(const std::string& text, const std::string& fileName) {
  ResultsFileReader reader(text, fileName);
  std::string runName;
  unsigned long sampleCount = 0;
  Buffer times;
  // The nodes are read into a scratch node and moved into this root only when the whole
  // file has been read.
  DeviceData scratch(nullptr, this, std::string());
  bool ok = reader.word(runName, "the run name") && reader.count(sampleCount, "a number of time samples");
  if (ok) {
    times.resize(static_cast<unsigned>(sampleCount));
    for (unsigned long k = 0; ok && k < sampleCount; ++k) {
      double value = 0.0;
      ok = reader.number(value, "a time sample");
      if (ok) times.store(value);
    }
  }
  ok = ok && reader.readNode(&scratch, 0) && reader.end();
  if (!ok) {
    loadError_ = reader.error();
    return false;
  }
  loadError_.clear();
  times_ = times;
  name_ = scratch.name_;
  buffers_ = scratch.buffers_;
  valuePointers_ = MDArray::Array<double*>();
  if (scratch.base_) {
    delete base_;
    base_ = scratch.base_;
    base_->parent_ = this;
    scratch.base_ = nullptr;
  }
  for (DeviceData* child : scratch.children_) {
    child->parent_ = this;
    children_.push_back(child);
  }
  scratch.children_.clear();
  return true;
}

}  // namespace KUTA
