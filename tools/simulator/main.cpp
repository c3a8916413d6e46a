// simulator DEVICE [--records N | ID COUNT BATTERY ...] [--timeout-ms MS] [--quiet]
//
// Plays the handheld collector on DEVICE: sends "req", waits for "run", sends
// one data frame, waits for "done". The records are given as triples (the
// device number as its 12-digit text 20yymmddssss or as a signed integer, the
// discharge count 0..65535, the battery flag 0 = normal / other = warning), or
// generated with --records N (at most 255). Without records it sends the two
// records of the sample frame. Prints the log lines the desk should show for
// the records, then the outcome; exits 0 when the frame was acknowledged,
// 1 on a wrong reply or a time-out, 2 on a usage error.
#include "DownloadProtocol.h"
#include "Handheld.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int usage(const char* why)
{
    std::fprintf(stderr,
                 "simulator: %s\n"
                 "usage: simulator DEVICE [--records N | ID COUNT BATTERY ...] [--timeout-ms MS] [--quiet]\n",
                 why);
    return 2;
}

bool parseUnsigned(const char* text, long max, long& value)
{
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return *text && *end == '\0' && value >= 0 && value <= max;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage("no device given");
    const std::string device = argv[1];
    std::vector<download::ChargeRecord> records;
    std::vector<std::string> triple;
    bool generated = false;
    bool quiet = false;
    long timeoutMs = 10000;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--records") {
            long n = 0;
            if (i + 1 >= argc || !parseUnsigned(argv[++i], 255, n))
                return usage("--records takes a number from 0 to 255");
            records = download::handheld::sampleRecords(static_cast<int>(n));
            generated = true;
        } else if (a == "--timeout-ms") {
            if (i + 1 >= argc || !parseUnsigned(argv[++i], 600000, timeoutMs))
                return usage("--timeout-ms takes a number of milliseconds");
        } else if (a == "--quiet") {
            quiet = true;
        } else {
            triple.push_back(a);
        }
    }
    if (!triple.empty()) {
        if (generated)
            return usage("give either --records or record triples");
        if (triple.size() % 3 != 0)
            return usage("records are triples: ID COUNT BATTERY");
        if (triple.size() / 3 > download::kMaxRecordsPerFrame)
            return usage("a frame holds at most 255 records");
        for (std::size_t i = 0; i < triple.size(); i += 3) {
            download::ChargeRecord r;
            long count = 0;
            long battery = 0;
            if (!download::handheld::parseDeviceId(triple[i], r.DeviceId))
                return usage(("not a device number: " + triple[i]).c_str());
            if (!parseUnsigned(triple[i + 1].c_str(), 65535, count))
                return usage(("not a discharge count: " + triple[i + 1]).c_str());
            if (!parseUnsigned(triple[i + 2].c_str(), 255, battery))
                return usage(("not a battery flag: " + triple[i + 2]).c_str());
            r.DischargeCount = static_cast<uint16_t>(count);
            r.BatteryFlag = static_cast<uint8_t>(battery);
            records.push_back(r);
        }
    } else if (!generated) {
        records = {{download::deviceIdOf(17, 5, 12, 23), 35, 0, 0},
                   {download::deviceIdOf(17, 11, 30, 1234), 260, 1, 0}};
    }

    std::string error;
    const int fd = download::handheld::openDevice(device, error);
    if (fd < 0) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    download::handheld::Options options;
    options.runTimeoutMs = static_cast<int>(timeoutMs);
    options.doneTimeoutMs = static_cast<int>(timeoutMs);
    if (!quiet)
        options.note = [](const std::string& line) {
            std::printf("simulator: %s\n", line.c_str());
            std::fflush(stdout);
        };

    const auto frame = download::buildDataFrame(records);
    const auto outcome = download::handheld::playExchange(fd, frame, options);
    ::close(fd);
    if (!outcome.ok) {
        std::fprintf(stderr, "simulator: FAILED: %s\n", outcome.message.c_str());
        return 1;
    }
    if (!quiet) {
        std::printf("simulator: the desk's log should end with:\n");
        std::printf("解析接收到的数据：\n");
        for (const std::string& line : download::recordLogLines(records))
            std::printf("%s\n", line.c_str());
    }
    std::printf("simulator: OK: %s, %zu records\n", outcome.message.c_str(), records.size());
    return 0;
}
