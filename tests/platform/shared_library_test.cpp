// Opening shared libraries with the dynamic loader.
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include "platform/temp_tree.h"

namespace {

TEST(SharedLibrary, OpensFindsSymbolsAndCloses) {
  KUTA::SharedLibrary library;
  std::string error;
  ASSERT_TRUE(library.open("libm.so.6", &error)) << error;
  EXPECT_TRUE(library.isOpen());
  EXPECT_NE(library.symbol("cos"), nullptr);
  EXPECT_EQ(library.symbol("kuta_no_such_symbol"), nullptr);
  EXPECT_EQ(library.symbol(nullptr), nullptr);
  library.close();
  EXPECT_FALSE(library.isOpen());
  EXPECT_EQ(library.symbol("cos"), nullptr);
  library.close();  // closing twice is harmless
}

TEST(SharedLibrary, FailuresCarryTheSystemText) {
  TempTree tree;
  std::string text = tree.file("not_a_library.so", "plain text\n");
  KUTA::SharedLibrary library;
  std::string error;
  EXPECT_FALSE(library.open(text, &error));
  EXPECT_NE(error.find(text), std::string::npos) << error;
  EXPECT_FALSE(library.isOpen());

  std::string missing = tree.path("missing.so");
  EXPECT_FALSE(library.open(missing, &error));
  EXPECT_NE(error.find("missing.so"), std::string::npos) << error;
  EXPECT_FALSE(library.open(tree.root(), nullptr));  // a directory is no library
}

}  // namespace
