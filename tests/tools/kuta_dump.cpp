// kuta-dump: a test tool that prints what the language front end read from a text.
#include <cstring>
#include <iostream>

#include "language/file.h"
#include "language/str_stream.h"
#include "language/work_space.h"
#include "tools/dump.h"

namespace {

int usage() {
  std::cerr << "usage: kuta-dump tokens FILE\n       kuta-dump defaults\n       kuta-dump read FILE\n"
               "       kuta-dump load LIBRARY-PATH NAME\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  if (std::strcmp(argv[1], "tokens") == 0 && argc == 3) {
    KUTA::StrStream stream(argv[2]);
    if (stream.getStatus() == KUTA::StrStream::STATUS_NO_FILE) {
      std::cerr << "kuta-dump: cannot open '" << argv[2] << "'\n";
      return 1;
    }
    kutadump::dumpTokens(std::cout, stream);
    // A text that ends inside a quoted text or a comment is an error of the text.
    return stream.getStatus() == KUTA::StrStream::STATUS_END ? 0 : 1;
  }
  if (std::strcmp(argv[1], "defaults") == 0 && argc == 2) {
    kutadump::dumpDefaults(std::cout);
    return 0;
  }
  if (std::strcmp(argv[1], "read") == 0 && argc == 3) {
    KUTA::StrStream stream(argv[2]);
    if (stream.getStatus() == KUTA::StrStream::STATUS_NO_FILE) {
      std::cerr << "kuta-dump: cannot open '" << argv[2] << "'\n";
      return 1;
    }
    KUTA::WorkSpace workspace("", "");
    KUTA::File file(&workspace, argv[2]);
    kutadump::readItems(file, stream);
    for (auto item = file.declarationsBegin(); item != file.declarationsEnd(); ++item) {
      kutadump::dumpRead(std::cout, *item);
    }
    return file.hasErrors() ? 1 : 0;
  }
  if (std::strcmp(argv[1], "load") == 0 && argc == 4) return kutadump::dumpLoad(std::cout, std::cerr, argv[2], argv[3]);
  return usage();
}
