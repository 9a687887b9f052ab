// Tests of the reader of fort.12: the sizes of the homoclinic problem it sets and the input
// it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "continuation/homoclinic.h"
#include "continuation/problems/test_support.h"
#include "continuation/problems/unused_user_functions.h"
#include "continuation/unit_files.h"

using continuation_test::data_path;
using continuation_test::read_file;
using continuation_test::with_crlf;
using continuation_test::write_file;

namespace {

// Runs each test in a folder of its own, where fort.12 is written.
class Fort12 : public ::testing::Test {
 protected:
  // Each test gets a fresh folder from mkdtemp as its working folder, so the relative name fort.12
  // written by write_file and read by read_fort12 lands there, and no test sees another test's
  // file.
  void SetUp() override {
    // mkdtemp rewrites the six X of folder_ in place, which is why folder_ is a writable array
    // rather than a string literal.
    ASSERT_NE(mkdtemp(folder_), nullptr);
    // The old working folder is kept so TearDown can return to it before removing the scratch
    // folder.
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(chdir(folder_), 0);
    for (int& p : par_index) p = -1;
    // PAR starts at 7.0, so an entry the reader sets to 0 (PAR[9] after twist.txt, for instance)
    // differs from its start value.
    for (double& p : PAR) p = 7.0;
  }
  // fort.12 is removed before leaving because rmdir only removes an empty folder. A test that
  // leaves other files must remove them itself, as the fort.9 test does.
  void TearDown() override {
    std::remove("fort.12");
    ASSERT_EQ(chdir(previous_), 0);
    rmdir(folder_);
  }
  // fort.2 values: n, NBC, NINT; the user's two free parameters 1 and 2.
  void read(const std::string& text, int n, int nbc = 0, int nint = 0) {
    write_file("fort.12", text);
    // ic is reset on every call, so sizes set by an earlier read in the same test do not feed into
    // the next one.
    ic = int_constants{};
    ic.NDIM = ic.NDIM_BASE = n;
    ic.NBC = nbc;
    ic.NINT = nint;
    ic.IPS = 9;
    // Entries the reader leaves alone stay -1. For example, twist.txt is expected to give {1, 2,
    // -1, 9}.
    for (int& p : par_index) p = -1;
    par_index[0] = 1;
    par_index[1] = 2;
    // The reader may enlarge NDIM, NBC and NINT and fill further par_index entries, so NFREE is
    // only derived after it returns.
    read_fort12(&ic, par_index, PAR);
    // For twist.txt, NBC 5 + NINT 2 - NDIM 4 + 1 gives the expected NFREE 4. For monitored.txt, 2
    // + 0 - 2 + 1 gives 1.
    ic.NFREE = ic.NBC + ic.NINT - ic.NDIM + 1;
  }
  char folder_[64] = "/tmp/pexa_fort12_XXXXXX";
  char previous_[4096];
  int_constants ic{};
  int par_index[PAR_SIZE];
  double PAR[PAR_SIZE];
};

// Holds one fixture file, the fort.2 sizes handed to read (n, nbc, nint), and the sizes expected
// after reading (NINT, NBC, NDIM, NFREE).
struct Sizing {
  const char* fixture;
  int n, nbc, nint;
  int NINT, NBC, NDIM, NFREE;
  // Only the first size() entries of par_index are compared.
  std::vector<int> par_index;  // entries from 0 on
};

TEST_F(Fort12, SizesTheProblem) {
  const Sizing cases[] = {
      {"basic.txt", 2, 0, 0, 1, 2, 2, 2, {1, 2}},
      {"twist.txt", 2, 0, 0, 2, 5, 4, 4, {1, 2, -1, 9}},
      {"iequib0_3.txt", 3, 0, 0, 1, 3, 3, 2, {1, 2}},
      {"heteroclinic3.txt", 3, 0, 0, 1, 9, 3, 8, {1, 2, 11, 12, 13, 14, 15, 16}},
      {"iequib2_3.txt", 3, 0, 0, 1, 7, 3, 6, {1, 2, 11, 12, 13, -1}},
      {"monitored.txt", 2, 0, 1, 0, 2, 2, 1, {1, 2}},
  };
  for (const Sizing& c : cases) {
    // Each file is read once as stored and once with CRLF line ends, and both reads must give the
    // same sizes.
    for (bool crlf : {false, true}) {
      SCOPED_TRACE(std::string(c.fixture) + (crlf ? " with CRLF" : ""));
      const std::string text = read_file(data_path("fort12/" + std::string(c.fixture)));
      // An empty text means the fixture was not found. Stopping here keeps the later failures from
      // hiding that.
      ASSERT_FALSE(text.empty());
      read(crlf ? with_crlf(text) : text, c.n, c.nbc, c.nint);
      EXPECT_EQ(ic.NINT, c.NINT);
      EXPECT_EQ(ic.NBC, c.NBC);
      EXPECT_EQ(ic.NDIM, c.NDIM);
      EXPECT_EQ(ic.NDIM_BASE, c.n);
      EXPECT_EQ(ic.NFREE, c.NFREE);
      for (size_t k = 0; k < c.par_index.size(); ++k) EXPECT_EQ(par_index[k], c.par_index[k]) << k;
      // The count of user boundary conditions passed from fort.2 is expected to reach homoclinic
      // unchanged.
      EXPECT_EQ(homoclinic.user_bc_count, c.nbc);
    }
  }
}

// The three reads share the global homoclinic settings, so each check shows what a later read
// overwrites and what it resets.
TEST_F(Fort12, KeepsTheSettingsAndClearsTheStoredBases) {
  read(read_file(data_path("fort12/basic.txt")), 2);
  EXPECT_EQ(homoclinic.n_monitored_tests, 0);
  EXPECT_EQ(homoclinic.n_fixed_tests, 0);
  // A stored basis marked by hand must be cleared by the next read, as the loop after the twist
  // read checks for every entry.
  homoclinic.basis_stored[2] = true;

  read(read_file(data_path("fort12/twist.txt")), 2);
  EXPECT_EQ(homoclinic.twist, 1);
  // SetUp put 7.0 here, and twist.txt is expected to set it to 0.
  EXPECT_EQ(PAR[9], 0.0);
  EXPECT_EQ(homoclinic.n_fixed_tests, 1);
  EXPECT_EQ(homoclinic.fixed_tests[0], 13);
  EXPECT_EQ(homoclinic.n_monitored_tests, 2);
  EXPECT_EQ(homoclinic.monitored_tests[0], 9);
  EXPECT_EQ(homoclinic.monitored_tests[1], 10);
  EXPECT_EQ(homoclinic.u0.size(), 4u);
  for (bool stored : homoclinic.basis_stored) EXPECT_FALSE(stored);

  // monitored.txt is read with NINT 1 from fort.2.
  read(read_file(data_path("fort12/monitored.txt")), 2, 0, 1);
  EXPECT_EQ(homoclinic.n_reversible, 2);
  EXPECT_EQ(homoclinic.reversible_flags, (std::vector<int>{1, 0}));
  EXPECT_EQ(homoclinic.monitored_tests[2], 10);
}

// Holds a fort.12 text, the fort.2 sizes, and the message the child must print on standard error
// before it exits with code 1.
struct Refusal {
  const char* text;  // nullptr: no fort.12 at all
  int n, nbc;
  const char* message;
};

// Each case runs read_fort12 in a death-test child. The child must exit with code 1, and its
// standard error must contain the message.
TEST_F(Fort12, RefusesBadSettings) {
  const Refusal cases[] = {
      {nullptr, 2, 0, "Error:  Could not open fort.12: No such file or directory\n"},
      {"x 1 0 0 1\n", 2, 0,
       "Error:  fort.12 line 1: cannot read n_unstable: \"x\" is not an integer\n"},
      {"1 1 0 0\n0\n", 2, 0, "Error:  fort.12 line 1: cannot read ISTART: the line ends\n"},
      {"1 1 0 0 1\n0\n", 2, 0,
       "Error:  fort.12 line 3: cannot read n_fixed_tests: the file ends\n"},
      // Bytes that are not printable ASCII, and the backslash, are shown escaped.
      {"1 \x01\x7f\xff\\2 0 0 1\n", 2, 0,
       "Error:  fort.12 line 1: cannot read n_stable: \"\\x01\\x7F\\xFF\\x5C2\" is not an "
       "integer\n"},
      {"1 99999999999999999999 0 0 1\n", 2, 0,
       "Error:  fort.12 line 1: cannot read n_stable: \"99999999999999999999\" is not an "
       "integer\n"},
      {"-1 3 0 0 1\n0\n0\n0\n", 2, 0,
       "Error:  fort.12 line 1: n_unstable is -1; it must not be negative\n"},
      {"3 -1 0 0 1\n0\n0\n0\n", 2, 0,
       "Error:  fort.12 line 1: n_stable is -1; it must not be negative\n"},
      {"1 2 0 0 1\n0\n0\n0\n", 2, 0,
       "Error:  fort.12 line 1: n_unstable + n_stable is 3; it must equal the dimension 2\n"},
      // Counts whose sum is beyond the range of a long: the sum is shown as it is.
      {"9223372036854775807 1 0 0 1\n0\n0\n0\n", 2, 0,
       "Error:  fort.12 line 1: n_unstable + n_stable is 9223372036854775808; it must equal the "
       "dimension 2\n"},
      {"9223372036854775807 9223372036854775807 0 0 1\n0\n0\n0\n", 2, 0,
       "Error:  fort.12 line 1: n_unstable + n_stable is 18446744073709551614; it must equal "
       "the dimension 2\n"},
      {"1 1 3 0 1\n0\n0\n0\n", 2, 0,
       "Error:  fort.12 line 1: IEQUIB is 3; it must be between -2 and 2\n"},
      {"1 1 0 2 1\n0\n0\n0\n", 2, 0, "Error:  fort.12 line 1: twist is 2; it must be 0 or 1\n"},
      {"1 1 0 0 1\n3\n0\n0\n", 2, 0,
       "Error:  fort.12 line 2: n_reversible is 3; it must be between 0 and 2\n"},
      {"1 1 0 0 1\n1\n1\n0\n0\n", 2, 0,
       "Error:  fort.12 line 3: cannot read reversibility flag 2 of 2: the line ends\n"},
      {"1 1 0 0 1\n0\n37\n", 2, 0,
       "Error:  fort.12 line 3: n_fixed_tests is 37; it must be between 0 and 36\n"},
      {"1 1 0 0 1\n0\n0\n-1\n", 2, 0,
       "Error:  fort.12 line 4: n_monitored_tests is -1; it must be between 0 and 36\n"},
      {"1 1 0 0 1\n0\n1\n17\n0\n", 2, 0,
       "Error:  fort.12 line 4: fixed test 1 of 1 is 17; test numbers run from 0 to 16\n"},
      {"1 1 0 0 1\n0\n0\n2\n9 7\n", 2, 0,
       "Error:  fort.12 line 5: test 7 reads the eigenvalues at positions -2 to 0 "
       "(n_stable = 1); the positions run from 0 to 1\n"},
      {"1 1 0 0 1\n0\n0\n1\n8\n", 2, 0,
       "Error:  fort.12 line 5: test 8 reads the eigenvalues at positions 1 to 3 "
       "(n_stable = 1); the positions run from 0 to 1\n"},
      {"1 1 0 0 1\n0\n0\n1\n13\n", 2, 0,
       "Error:  fort.12 line 5: test 13 reads the adjoint solution; it needs twist = 1\n"},
      {"1 1 0 0 1\n0\n1\n0\n0\n", 2, 0,
       "Error:  fort.12 line 4: test 0 reads the adjoint solution; it needs twist = 1\n"},
      {"1 12 -2 0 1\n0\n0\n0\n", 13, 0,
       "Error:  fort.12: these settings need PAR(36); the last one is PAR(35)\n"},
      {"1 25 0 0 1\n0\n0\n0\n", 26, 0,
       "Error:  fort.12: these settings need PAR(36); the last one is PAR(35)\n"},
      {"1 11 -1 0 3\n0\n0\n0\n", 12, 0,
       "Error:  fort.12: these settings need PAR(37); the last one is PAR(35)\n"},
      {"1 1 0 0 3\n0\n0\n0\n", 2, 2,
       "Error:  fort.12: ISTART=3 cannot be combined with the 2 boundary conditions of "
       "fort.2\n"},
      {"1 1 2 0 3\n0\n0\n0\n", 2, 0, "Error:  fort.12: IEQUIB=2 is not allowed with ISTART=3\n"},
      {"0 2 0 0 3\n0\n0\n0\n", 2, 0,
       "Error:  fort.12: ISTART=3 starts along the unstable eigenvectors; n_unstable is 0\n"},
      {"1 1 0 0 1\n2\n0 0\n0\n0\n", 2, 0,
       "Error:  fort.12: n_reversible = 2 leaves -1 integral conditions\n"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.message);
    // Removed first so that the case without text finds no fort.12 left over from the case before.
    std::remove("fort.12");
    if (c.text) write_file("fort.12", c.text);
    ic = int_constants{};
    ic.NDIM = ic.NDIM_BASE = c.n;
    ic.NBC = c.nbc;
    ic.IPS = 9;
    // fort9_file is cleared only inside the child, so the parent's value is kept.
    EXPECT_EXIT(
        {
          fort9_file = nullptr;
          read_fort12(&ic, par_index, PAR);
        },
        ::testing::ExitedWithCode(1), [](std::string m) {
          // The message is matched as a regular expression, so each metacharacter gets a
          // backslash. For example, PAR(36) becomes PAR\(36\), and one backslash in the message
          // becomes two.
          std::string escaped;
          for (char ch : m) {
            if (std::string("()[]{}.*+?^$|\\").find(ch) != std::string::npos) escaped += '\\';
            escaped += ch;
          }
          return escaped;
        }(c.message));
  }
}

// A NUL byte inside a number is no part of it: the number is refused, its bytes shown escaped.
TEST_F(Fort12, ANulByteInANumberIsRefused) {
  // The length 17 is passed because the literal holds a NUL. Built from the pointer alone, the
  // string would stop after "1 1".
  write_file("fort.12", std::string("1 1\0 0 0 1\n0\n0\n0\n", 17));
  ic.NDIM = ic.NDIM_BASE = 2;
  ic.IPS = 9;
  // Four backslashes in the source become one escaped backslash in the pattern, so it matches the
  // text 1\x00 literally. The ^ and $ tie the match to the whole output.
  EXPECT_EXIT(read_fort12(&ic, par_index, PAR), ::testing::ExitedWithCode(1),
              "^Error:  fort.12 line 1: cannot read n_stable: \"1\\\\x00\" is not an "
              "integer\n$");
}

// A folder, a FIFO (opened without waiting for a writer) or a link to a device named fort.12
// is refused before anything is read; a missing one cannot be opened.
TEST_F(Fort12, RefusesAFort12ThatIsNoRegularFile) {
  // No fort.12 exists yet in the fresh folder, so opening fails with the system's message.
  ic.NDIM = ic.NDIM_BASE = 2;
  EXPECT_EXIT(read_fort12(&ic, par_index, PAR), ::testing::ExitedWithCode(1),
              "^Error:  Could not open fort.12: No such file or directory\n$");
  for (const char* make : {"mkdir fort.12", "mkfifo fort.12", "ln -s /dev/zero fort.12"}) {
    ASSERT_EQ(std::system(make), 0);
    EXPECT_EXIT(read_fort12(&ic, par_index, PAR), ::testing::ExitedWithCode(1),
                "^Error:  fort.12 is not a regular file\n$")
        << make;
    // rm -rf removes a folder as well as a FIFO or link, so the next command can create fort.12
    // again and TearDown finds the scratch folder empty.
    ASSERT_EQ(std::system("rm -rf fort.12"), 0);
  }
}

TEST_F(Fort12, IequibTwoWithHomotopyStartWarnsOnFort9First) {
  // The first line pairs IEQUIB 2 with ISTART 3, the combination the reader refuses.
  write_file("fort.12", "1 1 2 0 3\n0\n0\n0\n");
  ic.NDIM = ic.NDIM_BASE = 2;
  EXPECT_EXIT(
      {
        fort9_file = std::fopen("fort.9", "w");
        read_fort12(&ic, par_index, PAR);
      },
      ::testing::ExitedWithCode(1), "IEQUIB=2 is not allowed");
  // Besides the error matched on standard error, the warning must have reached fort.9 before the
  // process ended.
  EXPECT_EQ(read_file("fort.9"), "WARNING: IEQUIB=2 NOT ALLOWED WITH ISTART=3\n");
  // Removed so TearDown can remove the scratch folder.
  std::remove("fort.9");
}

}  // namespace
