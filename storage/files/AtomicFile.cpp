#include "AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace storage {

namespace {

QString fallbackText(EFileWriteError::Reason reason, const QString& path, const QString& detail)
{
    using Reason = EFileWriteError::Reason;
    switch (reason) {
    case Reason::NoName: return QStringLiteral("no file named");
    case Reason::NoFolder: return QStringLiteral("the folder %1 does not exist").arg(path);
    case Reason::IsFolder: return QStringLiteral("%1 is a folder").arg(path);
    case Reason::CannotReserve: return QStringLiteral("cannot write in %1: %2").arg(path, detail);
    case Reason::CannotRename: return QStringLiteral("cannot write %1: %2").arg(path, detail);
    }
    return path;
}

// Removes the temporary file unless it took the target's name.
struct TemporaryGuard {
    QString path;
    bool kept = false;
    ~TemporaryGuard()
    {
        if (!kept && !path.isEmpty())
            QFile::remove(path);
    }
};

}  // namespace

EFileWriteError::EFileWriteError(Reason reason, const QString& path, const QString& detail)
    : std::runtime_error(fallbackText(reason, path, detail).toStdString()), m_reason(reason), m_path(path),
      m_detail(detail)
{ }

bool writeFileAtomically(const QString& fileName, const WriteTemporary& write)
{
    using Reason = EFileWriteError::Reason;
    if (fileName.isEmpty())
        throw EFileWriteError(Reason::NoName, QString(), QString());
    const QFileInfo target(fileName);
    const QDir dir = target.absoluteDir();
    if (!dir.exists())
        throw EFileWriteError(Reason::NoFolder, dir.path(), QString());
    if (target.isDir())
        throw EFileWriteError(Reason::IsFolder, target.absoluteFilePath(), QString());

    // A unique name beside the target, hidden from a folder listing.
    TemporaryGuard temporary;
    {
        QTemporaryFile reserve(dir.filePath(QStringLiteral(".%1.XXXXXX.tmp").arg(target.fileName())));
        reserve.setAutoRemove(false);
        if (!reserve.open())
            throw EFileWriteError(Reason::CannotReserve, dir.path(), reserve.errorString());
        temporary.path = reserve.fileName();
    }
    if (!write(temporary.path))
        return false;

    // The reserved name was private to us; the file is an ordinary one.
    QFile::setPermissions(temporary.path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                              | QFileDevice::ReadOther);
    // rename(2) replaces the target in one step, which QFile::rename does not.
    if (std::rename(QFile::encodeName(temporary.path).constData(),
                    QFile::encodeName(target.absoluteFilePath()).constData())
        != 0) {
        const int error = errno;
        throw EFileWriteError(Reason::CannotRename, target.absoluteFilePath(),
                              QString::fromLocal8Bit(std::strerror(error)));
    }
    temporary.kept = true;
    return true;
}

}  // namespace storage
