// Running test code as a user without privileges, where file permissions apply: root reads
// and writes whatever the mode bits say.
#ifndef TESTS_PLATFORM_UNPRIVILEGED_H
#define TESTS_PLATFORM_UNPRIVILEGED_H

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace unprivileged {

// The user and group "nobody", which root becomes.
constexpr uid_t kUser = 65534;
constexpr gid_t kGroup = 65534;

// For a child process about to run the code under test: as root, becomes kUser and kGroup
// without supplementary groups; as any other user, stays. False when the change failed.
inline bool become() {
  if (geteuid() != 0) return true;
  return setgroups(0, nullptr) == 0 && setgid(kGroup) == 0 && setuid(kUser) == 0;
}

// Gives path to the user that become() leaves (a no-op for a user without privileges, who owns
// what it made already).
inline bool own(const std::string& path) {
  if (geteuid() != 0) return true;
  return lchown(path.c_str(), kUser, kGroup) == 0;
}

}  // namespace unprivileged

#endif
