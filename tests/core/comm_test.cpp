// The buffered stream buffer's hand-over, the silent stream, shared streams and vector printing.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/comm.h"

namespace {

// Records every block handed to write(); takes at most `limit` characters per call.
class Recorder : public KUTA::CommBuffer {
public:
  // The default limit is large enough that every write is taken whole.
  explicit Recorder(int size, int limit = 1 << 30) : KUTA::CommBuffer(size), limit(limit) {}
  std::vector<std::string> blocks;
  int limit;

protected:
  // Returning fewer characters than offered is how a partial hand-over is reported; the buffer
  // then treats the sync as failed.
  int write(const char* data, int n) override {
    int taken = n < limit ? n : limit;
    blocks.emplace_back(data, static_cast<size_t>(taken));
    return taken;
  }
};

// With room for 4 characters, "abcd" fills the buffer without a write; the overflowing "e" first
// hands over the full block and then itself alone, and "f" waits for the flush.
TEST(CommBuffer, SmallBufferHandsOverBlocksThenTheOverflowCharacterAlone) {
  Recorder buffer(4);
  // The second constructor argument becomes the stream's level, which the shared-stream test reads
  // back.
  KUTA::Comm out(&buffer, 1);
  out << "abcd";
  EXPECT_TRUE(buffer.blocks.empty());
  out << "e";
  EXPECT_EQ(buffer.blocks, (std::vector<std::string>{"abcd", "e"}));
  out << "f";
  EXPECT_EQ(buffer.blocks.size(), 2u);
  out.flush();
  EXPECT_TRUE(out.good());
  EXPECT_EQ(buffer.blocks, (std::vector<std::string>{"abcd", "e", "f"}));
}

TEST(CommBuffer, FlushingAnEmptyPutAreaWritesNothing) {
  Recorder buffer(8);
  KUTA::Comm out(&buffer, 0);
  out.flush();
  EXPECT_TRUE(out.good());
  EXPECT_TRUE(buffer.blocks.empty());
}

// With a limit of 2, only "ab" of "abc" is taken, the stream goes bad, and the buffer keeps both
// its size and its whole unsent block.
TEST(CommBuffer, PartialWriteFailsTheFlushAndKeepsTheBlock) {
  Recorder buffer(8, 2);
  KUTA::Comm out(&buffer, 0);
  out << "abc";
  out.flush();
  EXPECT_TRUE(out.bad());
  EXPECT_EQ(buffer.blocks, (std::vector<std::string>{"ab"}));
  EXPECT_EQ(buffer.getBufferSize(), 8);
  // The whole block is offered again by the next sync.
  buffer.limit = 100;
  EXPECT_EQ(buffer.pubsync(), 0);
  EXPECT_EQ(buffer.blocks.back(), "abc");
}

// A zero-size buffer hands every character over as a block of its own.
TEST(CommBuffer, SizeZeroHandsOverEveryCharacter) {
  Recorder buffer(0);
  KUTA::Comm out(&buffer, 0);
  out << "xyz";
  EXPECT_EQ(buffer.blocks, (std::vector<std::string>{"x", "y", "z"}));
}

TEST(NullComm, DiscardsEverything) {
  std::string big(100000, 'q');
  KUTA::nullComm << big << 3.5 << std::endl;
  KUTA::nullComm.flush();
  EXPECT_TRUE(KUTA::nullComm.good());
  EXPECT_EQ(KUTA::nullComm.level, 0);
}

TEST(Comm, TwoStreamsOverOneStreamShareTheBufferNotTheFormatting) {
  std::ostringstream base;
  KUTA::Comm a(base, 2);
  KUTA::Comm b(base, 0);
  // Precision is per stream: a prints 3.14 while b keeps the default and prints 3.14159, and the
  // shared output shows the writes in call order.
  a.precision(3);
  a << 3.14159 << ";";
  b << 3.14159 << ";";
  a << 1;
  EXPECT_EQ(base.str(), "3.14;3.14159;1");
  EXPECT_EQ(a.level, 2);
  EXPECT_EQ(b.level, 0);
}

TEST(VectorPrinting, Forms) {
  std::ostringstream os;
  os << std::vector<double>{} << "|" << std::vector<double>{2.5} << "|" << std::vector<long>{1, 2, 3} << "|"
     << std::vector<std::string>{"a b", "c"};
  // Elements are separated by spaces between "[ " and " ]", strings are printed unquoted, and the
  // stream's precision applies to each element.
  EXPECT_EQ(os.str(), "[ ]|[ 2.5 ]|[ 1 2 3 ]|[ a b c ]");
  std::ostringstream precise;
  precise.precision(3);
  precise << std::vector<double>{1.23456};
  EXPECT_EQ(precise.str(), "[ 1.23 ]");
}

}  // namespace
