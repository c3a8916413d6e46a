// Feeds arbitrary chunks to the download exchange. The first input byte picks
// the starting state and where the rest is cut into two chunks; both chunks
// are handed over as exact-size heap copies so that any read beyond a chunk
// is caught.
#include "DownloadProtocol.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::size_t sent = 0;
    download::DownloadProtocol p({
        [](const std::string& line) {
            if (line.empty())
                std::abort();
        },
        [&](const uint8_t* b, uint16_t n) {
            const bool ok = (n == 3 && std::memcmp(b, "run", 3) == 0) || (n == 4 && std::memcmp(b, "done", 4) == 0);
            if (!ok)
                std::abort();
            ++sent;
            return true;
        },
        [](unsigned ms) {
            if (ms != 1000 && ms != 3000)
                std::abort();
        },
        [] {},
    });
    p.setDownloadState((data[0] & 1) ? download::AwaitData : download::AwaitRequest);
    const uint8_t* rest = data + 1;
    std::size_t left = std::min<std::size_t>(size - 1, 65535);
    std::size_t cut = left == 0 ? 0 : (static_cast<std::size_t>(data[0] >> 1) * left) / 127;
    if (cut > left)
        cut = left;
    for (std::size_t part = 0; part < 2; ++part) {
        const std::size_t n = part == 0 ? cut : left - cut;
        const uint8_t* from = part == 0 ? rest : rest + cut;
        std::unique_ptr<uint8_t[]> copy(n ? new uint8_t[n] : nullptr);
        if (n)
            std::memcpy(copy.get(), from, n);
        p.Comm1ReceiveData(copy.get(), static_cast<uint16_t>(n));
        const int s = p.downloadState();
        if (s != download::AwaitRequest && s != download::AwaitData)
            std::abort();
    }
    return 0;
}
