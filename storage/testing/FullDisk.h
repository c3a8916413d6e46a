// A disk that refuses every further byte, for the tests of what a failed save
// leaves behind: a small tmpfs of its own, mounted for the life of the object.
// Mounting needs root (and the right to mount where the tests run); without
// it the test skips with skipReason().
#pragma once

#include <QString>
#include <QTemporaryDir>

namespace storage::testing {

class FullDisk {
public:
    FullDisk();
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // Why there is no disk; empty when it is mounted.
    QString skipReason() const { return m_skipReason; }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    // Takes every free byte with the file "filler": from here on a write
    // fails with "No space left on device"; new empty files can still be made.
    void fill();

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_skipReason;
};

}  // namespace storage::testing

// Skips the test when the disk could not be mounted.
#define VELMORA_REQUIRE_FULL_DISK(disk)                                                                                \
    do {                                                                                                               \
        if (!(disk).skipReason().isEmpty())                                                                            \
            GTEST_SKIP() << (disk).skipReason().toStdString();                                                         \
    } while (0)
