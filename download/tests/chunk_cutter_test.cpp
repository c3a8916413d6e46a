// The port's chunking rules on a clock of the test's own: a chunk ends at
// 100 ms of silence and at 2048 bytes, whatever the load of the machine.
#include "ChunkCutter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using download::ChunkCutter;
using Clock = ChunkCutter::Clock;
using std::chrono::milliseconds;

namespace {

const Clock::time_point kStart{};
constexpr milliseconds kGap{100};

Clock::time_point at(int ms)
{
    return kStart + milliseconds(ms);
}

struct Arrival {
    int atMs;
    int bytes;
};

struct CutCase {
    const char* name;
    std::vector<Arrival> arrivals;
    std::vector<int> chunkSizes;
};

// A reader that wakes on time: before each arrival it ends the pending chunk
// whose gap has passed, and after the last it waits out the gap. The bytes
// are numbered, so their order across chunks can be checked.
std::vector<QByteArray> cut(const std::vector<Arrival>& arrivals)
{
    ChunkCutter cutter(kGap);
    std::vector<QByteArray> chunks;
    int serial = 0;
    int last = 0;
    for (const Arrival& a : arrivals) {
        if (QByteArray c = cutter.takeExpired(at(a.atMs)); !c.isEmpty())
            chunks.push_back(c);
        std::string bytes;
        for (int i = 0; i < a.bytes; ++i)
            bytes += static_cast<char>(serial++ % 251);
        for (const QByteArray& c : cutter.add(bytes.data(), bytes.size(), at(a.atMs)))
            chunks.push_back(c);
        last = a.atMs;
    }
    EXPECT_TRUE(cutter.takeExpired(at(last + 99)).isEmpty() || arrivals.empty());
    if (QByteArray c = cutter.takeExpired(at(last + 100)); !c.isEmpty())
        chunks.push_back(c);
    return chunks;
}

}  // namespace

TEST(ChunkCutter, ChunksEndAtGapsAndAt2048Bytes)
{
    const CutCase cases[] = {
        {"one burst", {{0, 3}}, {3}},
        {"a byte 99 ms after the last joins it", {{0, 3}, {99, 1}}, {4}},
        {"a byte 100 ms after the last starts a new chunk", {{0, 3}, {100, 1}}, {3, 1}},
        {"bytes 99 ms apart stay one chunk however long it lasts",
         {{0, 1}, {99, 1}, {198, 1}, {297, 1}, {396, 1}},
         {5}},
        {"the bursts of a handheld: gaps of 5 and 30 ms, then 150 ms",
         {{0, 3}, {150, 1}, {155, 1}, {185, 1}, {190, 1}, {220, 1}, {370, 2}},
         {3, 5, 2}},
        {"2048 bytes end a chunk at once", {{0, 2048}}, {2048}},
        {"5000 bytes at once", {{0, 5000}}, {2048, 2048, 904}},
        {"the 2048th byte ends a chunk built up in steps", {{0, 2047}, {10, 1}, {20, 5}}, {2048, 5}},
        {"what is left past 2048 waits its own gap", {{0, 2050}, {99, 1}, {199, 1}}, {2048, 3, 1}},
        {"nothing read, nothing cut", {}, {}},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<QByteArray> chunks = cut(c.arrivals);
        std::vector<int> sizes;
        QByteArray all;
        for (const QByteArray& chunk : chunks) {
            sizes.push_back(int(chunk.size()));
            all += chunk;
        }
        EXPECT_EQ(sizes, c.chunkSizes);
        for (qsizetype i = 0; i < all.size(); ++i)
            ASSERT_EQ(static_cast<unsigned char>(all[i]), i % 251) << "byte " << i;
    }
}

// What the reading thread waits in poll(): the rest of the gap while a chunk
// is pending, without end while none is.
TEST(ChunkCutter, WaitIsTheRestOfTheGap)
{
    ChunkCutter cutter(kGap);
    EXPECT_EQ(cutter.waitMs(at(0)), -1);
    cutter.add("abc", 3, at(0));
    EXPECT_EQ(cutter.waitMs(at(0)), 100);
    EXPECT_EQ(cutter.waitMs(at(40)), 60);
    cutter.add("d", 1, at(70));
    EXPECT_EQ(cutter.waitMs(at(70)), 100);
    EXPECT_EQ(cutter.waitMs(kStart + milliseconds(169) + std::chrono::microseconds(500)), 1) << "rounded up";
    EXPECT_EQ(cutter.waitMs(at(170)), 0);
    EXPECT_EQ(cutter.waitMs(at(500)), 0);
    EXPECT_TRUE(cutter.takeExpired(at(169)).isEmpty());
    EXPECT_EQ(cutter.takeExpired(at(170)), QByteArray("abcd"));
    EXPECT_EQ(cutter.waitMs(at(170)), -1);
    EXPECT_TRUE(cutter.takeExpired(at(1000)).isEmpty());
}

// A reader that wakes late reads the next burst before it saw the gap pass:
// it cannot tell when those bytes arrived, so they join the pending chunk.
// When the device goes away, what is pending is handed over at once.
TEST(ChunkCutter, LateReaderAndVanishedDevice)
{
    ChunkCutter cutter(kGap);
    cutter.add("req", 3, at(0));
    EXPECT_TRUE(cutter.add("data", 4, at(400)).empty());
    EXPECT_EQ(cutter.takeAll(), QByteArray("reqdata"));
    EXPECT_TRUE(cutter.takeAll().isEmpty());
    EXPECT_EQ(cutter.waitMs(at(400)), -1);
}
