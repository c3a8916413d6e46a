// The download log's lines on their way to the screen: one flush asked for
// per batch, the newest lines kept, in order, the oldest dropped first.
#include "PendingLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using download::PendingLog;

TEST(PendingLog, OneFlushPerBatchNewestLinesInOrder)
{
    PendingLog log(3);
    EXPECT_TRUE(log.add("接收72 65 71 "));  // the first line asks for a flush
    EXPECT_FALSE(log.add(" "));
    EXPECT_EQ(log.take(), (std::vector<std::string>{"接收72 65 71 ", " "}));
    EXPECT_TRUE(log.take().empty());

    EXPECT_TRUE(log.add("a"));  // after a take, the next line asks again
    for (const char* line : {"b", "c", "d", "e"})
        EXPECT_FALSE(log.add(line));
    EXPECT_EQ(log.size(), 3u);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"c", "d", "e"}));
}

TEST(PendingLog, TheBoundHoldsTwoLargestDownloads)
{
    // 255 records: 7 lines for the request, 14 for the frame, 5 per record.
    const std::size_t largestDownload = 7 + 14 + 5 * 255;
    EXPECT_GE(download::kLogLineLimit, 2 * largestDownload);
    EXPECT_EQ(PendingLog().limit(), download::kLogLineLimit);
    EXPECT_EQ(PendingLog(0).limit(), 1u);  // never a queue that holds nothing
}
