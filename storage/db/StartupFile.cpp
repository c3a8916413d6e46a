#include "StartupFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace storage {

EInOutError::EInOutError(int code) : std::runtime_error(ioErrorText(code).toStdString()), m_code(code)
{ }

QString ioErrorText(int code)
{
    switch (code) {
    case 2: return QStringLiteral("File not found");
    case 3: return QStringLiteral("Invalid filename");
    case 4: return QStringLiteral("Too many open files");
    case 5: return QStringLiteral("File access denied");
    default: return QStringLiteral("I/O error %1").arg(code);
    }
}

int ioErrorCode(int errnoValue)
{
    switch (errnoValue) {
    case ENOENT: return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return 5;
    case ETXTBSY:
    case EBUSY: return 32;
    case EIO: return 30;
    default:
        if ((errnoValue >= 2 && errnoValue <= 5) || (errnoValue >= 30 && errnoValue <= 32))
            return 100;
        return errnoValue;
    }
}

namespace {

// Closes the descriptor on every way out.
struct Fd {
    int fd;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

void readTxt(const QString& fileName, QByteArray& line)
{
    const QByteArray name = fileName.toLocal8Bit();
    if (name.isEmpty() || name.contains('\0'))
        throw EInOutError(ioErrorCode(name.isEmpty() ? ENOENT : EINVAL));
    Fd file{::open(name.constData(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        throw EInOutError(ioErrorCode(errno));

    QByteArray result;
    bool done = false;
    char buffer[256];
    while (!done) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw EInOutError(ioErrorCode(errno));
        }
        if (n == 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\n' || c == '\x1a') {
                done = true;  // a CR before the LF ends the line with it
                break;
            }
            // A CR is dropped: before a LF the LF ends the line, alone it
            // is not part of the path.
            if (c == '\r')
                continue;
            if (result.size() < kMaxLineBytes)
                result.append(c);
        }
        // The rest of an over-long line is skipped up to its end.
    }
    line = result;
}

QString databasePathText(const QByteArray& databasePath)
{
    return QString::fromLocal8Bit(databasePath);
}

}  // namespace storage
