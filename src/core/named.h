// A name of a model item with the model file and line it was read from.
#ifndef CORE_NAMED_H
#define CORE_NAMED_H

#include <string>

namespace KUTA {

class File;

// Name, source file and line of a declared item. Built-in items have a null file and
// line 0. The file is not owned.
class Named {
public:
  Named(const std::string& name, File* file, int line) : name_(name), file_(file), line_(line) {}

  const std::string& getName() const { return name_; }
  const char* getNameCStr() const { return name_.c_str(); }
  File* getFile() const { return file_; }
  int getLine() const { return line_; }
  void setName(const std::string& name) { name_ = name; }

private:
  std::string name_;
  File* file_;
  int line_;
};

}  // namespace KUTA

#endif
