// The process that reads a Jet file with libmdb, forked by JetFile: it opens
// the file, enters its cage (JetCage.h), sends the catalogue and then the
// rows of each table the import asks for (JetFrames.h), and ends when the
// import closes its end. It never returns.
#pragma once

#include <QByteArray>
#include <cstdint>

namespace importer {

[[noreturn]] void runJetReader(const QByteArray& encodedPath, std::int64_t fileSize, int socket,
                               std::int64_t memoryBytes, int cpuSeconds);

}  // namespace importer
