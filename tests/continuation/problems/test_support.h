// Helpers shared by the tests of the continuation program: files, golden files and the
// unit files redirected to temporary files.
#ifndef TESTS_CONTINUATION_PROBLEMS_TEST_SUPPORT_H
#define TESTS_CONTINUATION_PROBLEMS_TEST_SUPPORT_H

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace continuation_test {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Runs a shell command that leaves its standard output and error in dir/stdout.txt and
// dir/stderr.txt, and reads them and the files fort.7, fort.8 and fort.9 of dir into a Run
// (a record with exit_code, out, err, fort7, fort8 and fort9).
template <class Run>
Run run_and_collect(const std::string& dir, const std::string& command) {
  Run r;
  const int status = std::system(command.c_str());
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_file(dir + "/stdout.txt");
  r.err = read_file(dir + "/stderr.txt");
  r.fort7 = read_file(dir + "/fort.7");
  r.fort8 = read_file(dir + "/fort.8");
  r.fort9 = read_file(dir + "/fort.9");
  return r;
}

inline std::string data_path(const std::string& name) {
  return std::string(KUTA_TEST_DATA_DIR) + "/continuation/" + name;
}

inline std::string golden(const std::string& name) {
  return read_file(data_path("golden/" + name));
}

// Everything written to a temporary unit file so far.
inline std::string contents(FILE* file) {
  std::fflush(file);
  const long end = std::ftell(file);
  std::rewind(file);
  std::string text(static_cast<size_t>(end), '\0');
  const size_t got = std::fread(&text[0], 1, text.size(), file);
  text.resize(got);
  std::fseek(file, end, SEEK_SET);
  return text;
}

// A temporary file that holds the text, opened for reading.
inline FILE* text_file(const std::string& text) {
  FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  return file;
}

// The text with every line end written as CR LF.
inline std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace continuation_test

#endif
