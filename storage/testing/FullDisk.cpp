/*
 * Mounts a 256 KiB tmpfs over a temporary folder and uses up its space on request. The constructor
 * either mounts it or records a reason to skip, and fill() works only after a successful mount.
 * The destructor detaches the mount before m_dir is destroyed, so the folder's removal no longer
 * meets a mount point.
 */
#include "FullDisk.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

namespace storage::testing {

FullDisk::FullDisk()
{
    if (geteuid() != 0) {
        m_skipReason = QStringLiteral("a small tmpfs stands for a full disk, and mounting it needs root");
        return;
    }
    if (!m_dir.isValid()) {
        m_skipReason = QStringLiteral("no temporary folder to mount on: %1").arg(m_dir.errorString());
        return;
    }
    const QByteArray where = QFile::encodeName(m_dir.path());
    if (::mount("tmpfs", where.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0755") != 0) {
        m_skipReason = QStringLiteral("cannot mount a tmpfs on %1: %2")
                           .arg(m_dir.path(), QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_mounted = true;
}

FullDisk::~FullDisk()
{
    // The lazy unmount succeeds even while a test still holds a file open there.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

void FullDisk::fill()
{
    ASSERT_TRUE(m_mounted);
    const int fd = ::open(QFile::encodeName(filePath(QStringLiteral("filler"))).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const char block[4096] = {};
    // Whole blocks first, then what is left byte by byte, up to the last one.
    for (std::size_t size : {sizeof block, std::size_t(1)}) {
        // A block write may end short without setting errno; the one-byte pass ends on a write
        // that really fails.
        while (::write(fd, block, size) == ssize_t(size)) { }
    }
    // Saved before close(), which may overwrite errno.
    const int error = errno;
    ::close(fd);
    EXPECT_EQ(error, ENOSPC) << std::strerror(error);
}

}  // namespace storage::testing
