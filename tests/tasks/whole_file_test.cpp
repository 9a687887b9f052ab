// Output files written whole or not at all: what takes the target's place, and what is left
// when the writing fails.
#include "tasks/whole_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/folder_tree.h"
#include "platform/unprivileged.h"

namespace {

using KUTA::WholeFile;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class WholeFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/whole_file_testXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  // The names in the folder, sorted, without . and ..
  std::string listing() const {
    std::string names;
    FILE* ls = popen(("ls -A '" + dir + "'").c_str(), "r");
    char line[256];
    while (ls && std::fgets(line, sizeof line, ls)) names += line;
    if (ls) pclose(ls);
    return names;
  }

  // Writes text through a WholeFile; the error of the first step that failed, or "".
  static std::string write(const std::string& path, const std::string& text, bool install = true) {
    WholeFile file(path);
    std::string error;
    if (!file.create(&error)) return error;
    file.stream() << text;
    if (!file.finish(&error)) return error;
    if (install && !file.install(&error)) return error;
    return std::string();
  }

  std::string dir;
};

TEST_F(WholeFileTest, ReplacesTheTargetOnlyWhenInstalled) {
  const std::string path = dir + "/out.rlt";
  EXPECT_EQ(write(path, "first"), "");
  EXPECT_EQ(readFile(path), "first");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  EXPECT_EQ(write(path, "second", false), "");
  EXPECT_EQ(readFile(path), "first");
  EXPECT_EQ(listing(), "out.rlt\n") << "a file not installed is removed";
  EXPECT_EQ(write(path, "third"), "");
  EXPECT_EQ(readFile(path), "third");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the permissions of the file replaced stay";
  EXPECT_EQ(listing(), "out.rlt\n");
}

TEST_F(WholeFileTest, ALinkStaysAndTheFileItNamesIsReplaced) {
  ASSERT_EQ(mkdir((dir + "/store").c_str(), 0755), 0);
  std::ofstream(dir + "/store/real.rlt") << "earlier";
  ASSERT_EQ(symlink("store/real.rlt", (dir + "/link.rlt").c_str()), 0);
  EXPECT_EQ(write(dir + "/link.rlt", "new"), "");
  struct stat st;
  ASSERT_EQ(lstat((dir + "/link.rlt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(dir + "/store/real.rlt"), "new");
}

TEST_F(WholeFileTest, TargetsThatCannotBeReplaced) {
  ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0);
  struct Case {
    std::string path;
    std::string error;  // of the write; "" for success
    std::string probe;  // of canWriteWholeFile; "" for true
  };
  const Case cases[] = {
      {"/dev/null", "", ""},  // written in place
      {"/dev/full", "cannot write /dev/full: No space left on device", ""},
      {dir + "/folder", "cannot write " + dir + "/folder: Is a directory", dir + "/folder is a folder"},
      {dir + "/no/out.rlt", "cannot create a file in the folder " + dir + "/no: No such file or directory",
       "cannot create a file in the folder " + dir + "/no: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(write(c.path, std::string(100000, 'x')), c.error);
    std::string error;
    EXPECT_EQ(KUTA::canWriteWholeFile(c.path, &error), c.probe.empty());
    EXPECT_EQ(error, c.probe);
  }
  EXPECT_EQ(listing(), "folder\n");
}

// The user the permission cases run as when the tests run as root.
constexpr uid_t unprivileged = 65534;

// Every entry below folder with its mode and a file's text.
std::string tree(const std::string& folder) { return folderTree(folder, true); }

// Writes "new" through a WholeFile, in a child process that runs as the unprivileged user
// when asUser; the error of the step that failed, or "".
std::string writeAs(bool asUser, const std::string& path) {
  int channel[2];
  if (pipe(channel) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    if (asUser && (setgid(unprivileged) != 0 || setuid(unprivileged) != 0)) _exit(3);
    std::string error;
    {
      WholeFile file(path);
      if (file.create(&error)) {
        file.stream() << "new";
        if (file.finish(&error)) file.install(&error);
      }
    }
    if (!error.empty() && write(channel[1], error.data(), error.size()) < 0) _exit(4);
    _exit(0);
  }
  close(channel[1]);
  std::string error;
  char buffer[512];
  ssize_t n;
  while ((n = read(channel[0], buffer, sizeof buffer)) > 0) error.append(buffer, static_cast<size_t>(n));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed";
  return error;
}

// Each kind of target, as root and as an unprivileged user where permissions matter: what
// writing it gives, and every file of the folder afterwards with its mode and text (the
// earlier file byte for byte where the write fails, and no new file left behind). A plain
// open of the path for writing is the reference.
TEST_F(WholeFileTest, TargetsAsAPlainOpenWouldWriteThem) {
  const std::string longName(254, 'n');
  struct Case {
    const char* what;
    bool asUser;
    std::function<void(const std::string&)> setup;  // in the folder "job", owned by the user
    std::string path;  // in the folder "job"
    std::string error;  // "" for success; "@" stands for the folder
    std::string after;  // tree() of the folder; "@" stands for it
  };
  auto file = [](const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
    lchown(path.c_str(), unprivileged, unprivileged);
  };
  auto link = [](const std::string& target, const std::string& path) {
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    lchown(path.c_str(), unprivileged, unprivileged);
  };
  std::vector<std::string> chain;  // the tree() lines of the links L0 to L20 below
  for (int i = 0; i <= 20; ++i)
    chain.push_back("L" + std::to_string(i) + " -> r/" + (i < 20 ? "L" + std::to_string(i + 1) : "out.rlt") + "\n");
  std::sort(chain.begin(), chain.end());
  std::string chainTree;
  for (const std::string& line : chain) chainTree += line;
  const Case cases[] = {
      {"a new file", false, [](const std::string&) {}, "out.rlt", "", "out.rlt 644 new\n"},
      {"a new file of the user", true, [](const std::string&) {}, "out.rlt", "", "out.rlt 644 new\n"},
      {"a file keeps its permissions", true, [&](const std::string& d) { file(d + "/out.rlt", "earlier", 0640); },
       "out.rlt", "", "out.rlt 640 new\n"},
      {"a read-only file, as root", false, [&](const std::string& d) { file(d + "/ro.rlt", "earlier", 0444); },
       "ro.rlt", "", "ro.rlt 444 new\n"},
      {"a read-only file, as a user", true, [&](const std::string& d) { file(d + "/ro.rlt", "earlier", 0444); },
       "ro.rlt", "cannot open @/ro.rlt: Permission denied", "ro.rlt 444 earlier\n"},
      {"a dangling link makes the file it names", true,
       [&](const std::string& d) {
         mkdir((d + "/store").c_str(), 0755);
         lchown((d + "/store").c_str(), unprivileged, unprivileged);
         link("store/made.rlt", d + "/link.rlt");
       },
       "link.rlt", "", "link.rlt -> store/made.rlt\nstore/ 755\nstore/made.rlt 644 new\n"},
      {"a dangling link into a missing folder", true, [&](const std::string& d) { link("none/x.rlt", d + "/link.rlt"); },
       "link.rlt", "cannot create a file in the folder @/none: No such file or directory",
       "link.rlt -> none/x.rlt\n"},
      {"a link loop", true,
       [&](const std::string& d) {
         link("b", d + "/a");
         link("a", d + "/b");
       },
       "a", "cannot open @/a: Too many levels of symbolic links", "a -> b\nb -> a\n"},
      {"a name of 254 characters", true, [&](const std::string& d) { file(d + "/" + longName, "earlier", 0600); },
       longName, "", longName + " 600 new\n"},
      {"a file in a folder the user cannot write", true,
       [&](const std::string& d) {
         mkdir((d + "/locked").c_str(), 0755);
         file(d + "/locked/out.rlt", "earlier text", 0600);
         chmod((d + "/locked").c_str(), 0555);
         lchown((d + "/locked").c_str(), unprivileged, unprivileged);
       },
       "locked/out.rlt", "", "locked/ 555\nlocked/out.rlt 600 new\n"},
      {"a new file in a folder the user cannot write", true,
       [&](const std::string& d) {
         mkdir((d + "/locked").c_str(), 0555);
         lchown((d + "/locked").c_str(), unprivileged, unprivileged);
       },
       "locked/out.rlt", "cannot create a file in the folder @/locked: Permission denied", "locked/ 555\n"},
      // The system follows at most 40 links in one path, those on the way to the folders
      // included: L0 to L20 each lead through r (a link to the folder itself) to the next,
      // 42 links in all, where following them one by one meets only 21 at a time.
      {"more links on the way than the system follows", false,
       [&](const std::string& d) {
         file(d + "/out.rlt", "earlier", 0644);
         link(".", d + "/r");
         for (int i = 0; i < 20; ++i) link("r/L" + std::to_string(i + 1), d + "/L" + std::to_string(i));
         link("r/out.rlt", d + "/L20");
       },
       "L0", "cannot open @/L0: Too many levels of symbolic links", chainTree + "out.rlt 644 earlier\nr -> .\n"},
      {"a file the user cannot write in a folder it cannot write", true,
       [&](const std::string& d) {
         mkdir((d + "/locked").c_str(), 0755);
         file(d + "/locked/out.rlt", "earlier", 0444);
         chmod((d + "/locked").c_str(), 0555);
         lchown((d + "/locked").c_str(), unprivileged, unprivileged);
       },
       "locked/out.rlt", "cannot open @/locked/out.rlt: Permission denied", "locked/ 555\nlocked/out.rlt 444 earlier\n"},
  };
  const bool root = geteuid() == 0;
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  const mode_t mask = umask(022);
  int skipped = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!root) {  // the cases need root: to set the owners, and to run as another user
      ++skipped;
      continue;
    }
    const std::string job = dir + "/job";
    ASSERT_EQ(mkdir(job.c_str(), 0755), 0);
    if (c.asUser) {
      ASSERT_EQ(chown(job.c_str(), unprivileged, unprivileged), 0);
    }
    c.setup(job);
    const auto expand = [&](std::string text) {
      for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + job.size()))
        text.replace(at, 1, job);
      return text;
    };
    EXPECT_EQ(writeAs(c.asUser, job + "/" + c.path), expand(c.error));
    EXPECT_EQ(tree(job), expand(c.after));
    ASSERT_EQ(std::system(("chmod -R u+w '" + job + "' && rm -rf '" + job + "'").c_str()), 0);
  }
  umask(mask);
  if (skipped > 0) GTEST_SKIP() << skipped << " cases need root";
}

// A file's owner, group and other names stay, as they do when the file is opened for writing:
// the new file gets the owner where it can, else the file is written in place.
TEST_F(WholeFileTest, OwnerAndOtherNamesStay) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to set the owners";
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  struct Case {
    const char* what;
    uid_t owner;
    bool asUser;
    bool linked;  // a second name, other.rlt, for the file
  };
  const Case cases[] = {
      {"another user's file, written by root", unprivileged, false, false},
      {"root's file, writable by the user", 0, true, false},
      {"a file with a second name", unprivileged, false, true},
      {"a file with a second name, written by its owner", unprivileged, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + "/out.rlt", other = dir + "/other.rlt";
    std::ofstream(path) << "earlier";
    ASSERT_EQ(chown(path.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    if (c.linked) {
      ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
    }
    EXPECT_EQ(writeAs(c.asUser, path), "");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, c.owner);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(readFile(path), "new");
    if (c.linked) {
      EXPECT_EQ(readFile(other), "new");
      EXPECT_EQ(st.st_nlink, 2u);
    }
    EXPECT_EQ(listing(), c.linked ? "other.rlt\nout.rlt\n" : "out.rlt\n");
    std::remove(path.c_str());
    std::remove(other.c_str());
  }
}

// Where the kernel does not follow another user's link in a sticky folder that everyone may
// write (fs.protected_symlinks), an output through such a link is refused as an open is, also
// for root; the file the link names is not written.
TEST_F(WholeFileTest, ALinkTheSystemDoesNotFollowIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make another user's link";
  if (readFile("/proc/sys/fs/protected_symlinks").compare(0, 1, "1") != 0)
    GTEST_SKIP() << "the system follows every link here (fs.protected_symlinks is not 1)";
  ASSERT_EQ(mkdir((dir + "/shared").c_str(), 01777), 0);
  ASSERT_EQ(chmod((dir + "/shared").c_str(), 01777), 0);
  std::ofstream(dir + "/real.rlt") << "earlier";
  const std::string link = dir + "/shared/out.rlt";
  ASSERT_EQ(symlink((dir + "/real.rlt").c_str(), link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), unprivileged, unprivileged), 0);
  EXPECT_EQ(open(link.c_str(), O_WRONLY), -1) << "the system follows the link after all";
  EXPECT_EQ(write(link, "new"), "cannot open " + link + ": Permission denied");
  EXPECT_EQ(readFile(dir + "/real.rlt"), "earlier");
}

// Runs action in a child process as the unprivileged user (as the same user when not root);
// whether it returned true.
bool asAnotherUser(const std::function<bool()>& action) {
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(unprivileged) != 0 || setuid(unprivileged) != 0)) _exit(3);
    _exit(action() ? 0 : 1);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another user who may write the output folder puts something else in place of the new file
// once it is written: a link to a file elsewhere, a file of its own, or nothing. The new file's
// permissions are not given to what stands there, nor does it take the target's name; the
// earlier target stays, and so does the name the other user made.
TEST_F(WholeFileTest, TheNewFileTakesTheTargetsPlaceOnlyWhileItIsThere) {
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);  // not sticky: anyone may rename or remove in it
  const std::string elsewhere = dir + "-elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  const std::string victim = elsewhere + "/private";
  struct Case {
    const char* what;
    std::function<bool(const std::string&)> swap;  // of the new file's name
    std::string after;  // tree() of the folder; "@" stands for the new file's name
  };
  const Case cases[] = {
      {"a link to a private file",
       [&](const std::string& name) { return unlink(name.c_str()) == 0 && symlink(victim.c_str(), name.c_str()) == 0; },
       "@ -> " + victim + "\nout.rlt 644 earlier\n"},
      {"a file of the other user",
       [&](const std::string& name) {
         if (unlink(name.c_str()) != 0) return false;
         std::ofstream(name) << "planted";
         return chmod(name.c_str(), 0666) == 0;
       },
       "@ 666 planted\nout.rlt 644 earlier\n"},
      {"nothing", [&](const std::string& name) { return unlink(name.c_str()) == 0; }, "out.rlt 644 earlier\n"},
  };
  const mode_t mask = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove((dir + "/out.rlt").c_str());
    std::ofstream(dir + "/out.rlt") << "earlier";
    ASSERT_EQ(chmod((dir + "/out.rlt").c_str(), 0644), 0);
    std::ofstream(victim) << "private text";
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    {
      WholeFile file(dir + "/out.rlt");
      std::string error;
      ASSERT_TRUE(file.create(&error)) << error;
      file.stream() << "new";
      ASSERT_TRUE(file.finish(&error)) << error;
      std::string name;
      if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
          if (std::string(e->d_name).compare(0, 9, ".out.rlt.") == 0) name = dir + "/" + e->d_name;
        closedir(d);
      }
      ASSERT_FALSE(name.empty()) << listing();
      ASSERT_TRUE(asAnotherUser([&] { return c.swap(name); }));
      EXPECT_FALSE(file.install(&error));
      EXPECT_EQ(error, "cannot replace " + dir + "/out.rlt: its new file " + name + " was changed by another process");
      std::string after = c.after;
      if (after.compare(0, 1, "@") == 0) after.replace(0, 1, name.substr(dir.size() + 1));
      EXPECT_EQ(tree(dir), after);
    }
    struct stat st;
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(readFile(victim), "private text");
    ASSERT_EQ(std::system(("rm -f '" + dir + "'/.out.rlt.*").c_str()), 0);
  }
  umask(mask);
  std::system(("rm -rf '" + elsewhere + "'").c_str());
}

// The new file is readable by its owner alone until it takes the target's place; then it has
// the target's permissions, for a new target those the file mode mask leaves of 0666. A
// signal's cleanup removes it.
TEST_F(WholeFileTest, PermissionsOfTheNewFile) {
  const mode_t mask = umask(027);
  {
    WholeFile file(dir + "/out.rlt");
    std::string error;
    ASSERT_TRUE(file.create(&error)) << error;
    file.stream() << std::string(100000, 'x');
    ASSERT_TRUE(file.finish(&error)) << error;
    const std::string before = tree(dir);
    EXPECT_EQ(before.substr(before.find(' ') + 1, 4), "600 ") << before;
    ASSERT_TRUE(file.install(&error)) << error;
    EXPECT_EQ(tree(dir), "out.rlt 640 " + std::string(100000, 'x') + "\n");
  }
  {
    WholeFile file(dir + "/more.rlt");
    std::string error;
    ASSERT_TRUE(file.create(&error)) << error;
    KUTA::removeUnfinishedFiles();
    EXPECT_EQ(listing(), "out.rlt\n");
  }
  umask(mask);
}

// A path that names one of the program's open streams is written at the stream's position:
// the file behind it keeps what was written before and is not replaced.
TEST_F(WholeFileTest, OwnStreamsAreWrittenWhereTheyStand) {
  for (const std::string name : {"/dev/fd/", "/proc/self/fd/"}) {
    SCOPED_TRACE(name);
    const std::string log = dir + "/log.txt";
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "log\n", 4), 4);
    EXPECT_EQ(write(name + std::to_string(fd), "results\n"), "");
    // With a leading zero the name is no descriptor's, for the system and here alike.
    ASSERT_LT(fd, 10);
    EXPECT_NE(write(name + "0" + std::to_string(fd), "results\n"), "");
    close(fd);
    EXPECT_EQ(readFile(log), "log\nresults\n");
    EXPECT_EQ(listing(), "log.txt\n");
    const KUTA::WriteTarget target = KUTA::describeWriteTarget(name + std::to_string(1));
    EXPECT_TRUE(target.appended);
  }
}

// What a write in place leaves, the error or warning it gives, read back from a child process
// that writes text to path (under a file-size limit of limit bytes when limit > 0, as the user
// without privileges when asUser).
struct InPlaceResult {
  std::string error;
  std::string warning;
};

InPlaceResult writeInPlace(const std::string& path, const std::string& text, long limit, bool asUser) {
  int channel[2];
  if (pipe(channel) != 0) return {"no pipe", ""};
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    // As the programs do: a write past the limit fails instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    if (limit > 0) {
      const rlimit l{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      if (setrlimit(RLIMIT_FSIZE, &l) != 0) _exit(3);
    }
    if (asUser && !unprivileged::become()) _exit(3);
    std::string error, warning;
    {
      WholeFile file(path);
      if (file.create(&error)) {
        file.stream() << text;
        if (file.finish(&error)) file.install(&error);
      }
      warning = file.warning();
    }
    const std::string both = error + '\n' + warning;
    if (write(channel[1], both.data(), both.size()) < 0) _exit(4);
    _exit(0);
  }
  close(channel[1]);
  std::string both;
  char buffer[512];
  ssize_t n;
  while ((n = read(channel[0], buffer, sizeof buffer)) > 0) both.append(buffer, static_cast<size_t>(n));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"the child failed", ""};
  const size_t cut = both.find('\n');
  return {both.substr(0, cut), cut == std::string::npos ? "" : both.substr(cut + 1)};
}

// A file with a second name is written in place. Where the new text does not fit (a file-size
// limit), the file takes its earlier text again, under both names; where the earlier text is
// larger than the limit, it could not be written back, and the file is left as it is before it
// is emptied. Without the limit both names hold the new text.
TEST_F(WholeFileTest, AFileWrittenInPlaceTakesItsEarlierTextAgainWhenTheWritingFails) {
  const std::string path = dir + "/out.rlt", other = dir + "/other.rlt";
  const std::string small(100, 'e'), large(6000, 'E'), fresh(10000, 'n');
  struct Case {
    const char* what;
    const std::string& earlier;
    long limit;
    std::string error;
    const std::string& after;
  };
  const Case cases[] = {
      {"the new text does not fit", small, 4096,
       "cannot write " + path + ": File too large; its earlier text is put back", small},
      {"the earlier text does not fit", large, 4096,
       "cannot keep a copy of " + path + ", which is written in place: File too large", large},
      {"no limit", large, 0, "", fresh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(path) << c.earlier;
    ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
    const InPlaceResult r = writeInPlace(path, fresh, c.limit, false);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.warning, "");
    EXPECT_TRUE(readFile(path) == c.after) << readFile(path).substr(0, 100);
    EXPECT_TRUE(readFile(other) == c.after);
    EXPECT_EQ(listing(), "other.rlt\nout.rlt\n");
    std::remove(path.c_str());
    std::remove(other.c_str());
  }
}

// A file its user may write but not read, in a folder that takes no new file or with a second
// name, is written in place as an open would write it; no copy of its earlier text can be kept,
// which the warning says.
TEST_F(WholeFileTest, AWriteOnlyFileIsWrittenInPlaceWithAWarning) {
  const std::string path = dir + "/out.rlt", other = dir + "/other.rlt";
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "a second name" : "a read-only folder");
    std::ofstream(path) << "earlier";
    ASSERT_TRUE(unprivileged::own(path));
    ASSERT_TRUE(unprivileged::own(dir));
    ASSERT_EQ(chmod(path.c_str(), 0200), 0);
    if (linked) {
      ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
    } else {
      ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    }
    const InPlaceResult r = writeInPlace(path, "new", 0, true);
    chmod(dir.c_str(), 0755);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.warning, "cannot keep a copy of " + path +
                             ", which is written in place: Permission denied; its earlier text cannot be put back");
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(listing(), linked ? "other.rlt\nout.rlt\n" : "out.rlt\n");
    std::remove(path.c_str());
    std::remove(other.c_str());
  }
}

}  // namespace
