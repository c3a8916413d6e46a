// The handler on the largest whole frame (255 records, 2047 bytes), log
// lines built and handed over, pauses as no-ops. Target: under 1 ms a frame.
#include "DownloadProtocol.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

std::vector<download::ChargeRecord> records()
{
    // Values vary with i but repeat on each call. For i = 254 the id is built from 54, 3, 7 and
    // 3302, and the count is 24638, which still fits 16 bits.
    std::vector<download::ChargeRecord> r;
    for (int i = 0; i < 255; ++i)
        r.push_back({download::deviceIdOf(i % 100, i % 12 + 1, i % 31 + 1, i * 13), static_cast<uint16_t>(i * 97),
                     static_cast<uint8_t>(i % 2), 0});
    return r;
}

void BM_LargestFrame(benchmark::State& state)
{
    // Built once before the loop, so making the frame is not timed.
    const std::vector<uint8_t> frame = download::buildDataFrame(records());
    std::size_t bytesLogged = 0;
    std::vector<std::string> log;
    // clear() keeps this capacity, so the vector itself does not regrow while a frame logs up to
    // 2000 lines.
    log.reserve(2000);
    download::DownloadProtocol p({
        [&](const std::string& line) {
            bytesLogged += line.size();
            log.push_back(line);  // as a log that keeps its lines would
        },
        [](const uint8_t*, uint16_t) { return true; },
        [](unsigned) {},
        [] {},
    });
    for (auto _ : state) {
        log.clear();
        // Set before each frame, so every pass starts from the same state whatever the last one
        // left.
        p.setDownloadState(download::AwaitData);
        p.Comm1ReceiveData(frame.data(), static_cast<uint16_t>(frame.size()));
        benchmark::DoNotOptimize(log.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
    // bytesLogged is not reset between passes, so dividing by the iterations gives the mean per
    // frame.
    state.counters["log_bytes_per_frame"] = static_cast<double>(bytesLogged) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LargestFrame)->Unit(benchmark::kMicrosecond);

void BM_Request(benchmark::State& state)
{
    const uint8_t req[] = {'r', 'e', 'q'};
    // Log lines are built but not stored here, unlike in BM_LargestFrame.
    download::DownloadProtocol p({
        [](const std::string& line) { benchmark::DoNotOptimize(line.data()); },
        [](const uint8_t*, uint16_t) { return true; },
        [](unsigned) {},
        [] {},
    });
    for (auto _ : state) {
        p.setDownloadState(download::AwaitRequest);
        p.Comm1ReceiveData(req, 3);
    }
}
BENCHMARK(BM_Request)->Unit(benchmark::kMicrosecond);

}  // namespace
