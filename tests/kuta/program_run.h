// Runs a program as a subprocess in a folder, with its output in files, for the tests of the
// kuta and pexa programs.
#ifndef TESTS_KUTA_PROGRAM_RUN_H
#define TESTS_KUTA_PROGRAM_RUN_H

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kuta_test {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ProgramRun {
  int exitCode = -1;  // -1: did not exit by itself
  int signal = 0;  // the signal that ended the program, when one did
  std::string out;
  std::string err;
};

// A started program: argv[0] is the program's path. Standard output and error go to
// dir/stdout.txt and dir/stderr.txt; HOME is dir/home (no stored settings). prepare, when
// given, runs in the child just before the program starts (limits, environment).
class Process {
public:
  Process(const std::string& dir, const std::vector<std::string>& argv,
          const std::function<void()>& prepare = std::function<void()>())
      : dir_(dir) {
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
      mkdir("home", 0755);
      setenv("HOME", (dir + "/home").c_str(), 1);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::signal(SIGINT, SIG_DFL);
      if (prepare) prepare();
      execv(args[0], args.data());
      _exit(127);
    }
  }

  pid_t pid() const { return pid_; }
  // Standard output so far.
  std::string out() const { return readFile(dir_ + "/stdout.txt"); }
  void sendSignal(int sig) const { kill(pid_, sig); }

  // Waits at most the given seconds, then kills the program.
  ProgramRun wait(double seconds) {
    ProgramRun r;
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        status = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = status != -1 && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.out = readFile(dir_ + "/stdout.txt");
    r.err = readFile(dir_ + "/stderr.txt");
    return r;
  }

private:
  std::string dir_;
  pid_t pid_;
};

inline ProgramRun run(const std::string& dir, const std::vector<std::string>& argv, double seconds = 300,
                      const std::function<void()>& prepare = std::function<void()>()) {
  Process p(dir, argv, prepare);
  return p.wait(seconds);
}

// Copies the files of a folder (not its subfolders) into another.
inline void copyFolder(const std::string& from, const std::string& to) {
  const std::string command = "cp '" + from + "'/* '" + to + "'/";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("could not copy " + from);
}

}  // namespace kuta_test

#endif
