// The handheld collector's side of the download exchange, for the simulator
// tool and the tests: asks with "req", waits for "run", sends one data frame
// and waits for "done". Plain POSIX on a file descriptor.
#pragma once

#include "DownloadProtocol.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace download::handheld {

struct Options {
    int runTimeoutMs = 5000;  // the desk pauses 1000 ms before "run"
    int doneTimeoutMs = 10000;  // and 3000 ms before "done"
    std::function<void(const std::string&)> note;  // progress lines; may be empty
};

struct Outcome {
    bool ok = false;
    std::string message;  // what went wrong, or a summary on success
};

// Opens a serial device for the handheld: raw, 115200 8N1, no flow control.
// Returns -1 and sets error on failure.
int openDevice(const std::string& path, std::string& error);

// Plays one exchange on fd with the given frame bytes.
Outcome playExchange(int fd, const std::vector<uint8_t>& frame, const Options& options = {});

// Records for a demonstration: count records with varied dates, counts and
// battery states (count at most 255).
std::vector<ChargeRecord> sampleRecords(int count);

// Reads a device number given as its 12-digit text "20yymmddssss" (or as a
// plain signed integer value); false when it is neither.
bool parseDeviceId(const std::string& text, int32_t& value);

}  // namespace download::handheld
