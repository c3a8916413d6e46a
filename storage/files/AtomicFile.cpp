#include "AtomicFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace storage {

namespace {

using Reason = EFileWriteError::Reason;

QString fallbackText(Reason reason, const QString& path, const QString& detail)
{
    switch (reason) {
    case Reason::NoName: return QStringLiteral("no file named");
    case Reason::NoFolder: return QStringLiteral("the folder %1 does not exist").arg(path);
    case Reason::IsFolder: return QStringLiteral("%1 is a folder").arg(path);
    case Reason::CannotReserve: return QStringLiteral("cannot write in %1: %2").arg(path, detail);
    case Reason::CannotRename: return QStringLiteral("cannot write %1: %2").arg(path, detail);
    }
    return path;
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A descriptor closed at the end of its scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) { }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The name that reaches what fd was opened on, whatever has become of the
// names that led there: a folder moved or replaced by a link since it was
// opened is still the folder opened.
QByteArray throughDescriptor(int fd)
{
    return QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd);
}

// Removes what the folder opened as fd holds, folders within included. Only
// this process makes entries in it, so nothing is followed and every failure
// can be left alone: the folder's removal then fails and leaves it behind.
void removeEntries(int fd)
{
    const int listed = ::dup(fd);
    if (listed < 0)
        return;
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (::unlinkat(fd, name, 0) == 0 || (errno != EISDIR && errno != EPERM))
            continue;
        const Descriptor inner(::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (inner.get() >= 0)
            removeEntries(inner.get());
        ::unlinkat(fd, name, AT_REMOVEDIR);
    }
    ::closedir(dir);
}

// The folder of our own beside the target, in which the temporary file is
// written: nobody else can make, rename or replace an entry in it. Removed
// with all it holds when the write ends, unless another user moved it away
// (it is then left empty under their name: its name is theirs now).
class PrivateFolder {
public:
    PrivateFolder(int parent, const QString& parentPath, const QString& targetName) : m_parent(parent)
    {
        // Made through the folder as opened, like every later step.
        QByteArray pattern = throughDescriptor(parent) + '/'
                             + QFile::encodeName(QStringLiteral(".%1.XXXXXX").arg(targetName));
        if (!::mkdtemp(pattern.data()))
            throw EFileWriteError(Reason::CannotReserve, parentPath, systemText(errno));
        m_name = pattern.mid(pattern.lastIndexOf('/') + 1);
        const int fd = ::openat(parent, m_name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            ::unlinkat(parent, m_name.constData(), AT_REMOVEDIR);
            throw EFileWriteError(Reason::CannotReserve, parentPath, systemText(error));
        }
        // Between mkdtemp and openat another user could have given the name
        // to a folder of theirs: that one is left alone.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
            ::close(fd);
            throw EFileWriteError(Reason::CannotReserve, parentPath, systemText(EEXIST));
        }
        m_fd = fd;
        m_device = st.st_dev;
        m_inode = st.st_ino;
    }
    ~PrivateFolder() { remove(); }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    int fd() const { return m_fd; }

private:
    void remove()
    {
        if (m_fd < 0)
            return;
        removeEntries(m_fd);
        struct stat st {};
        if (::fstatat(m_parent, m_name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == m_device
            && st.st_ino == m_inode)
            ::unlinkat(m_parent, m_name.constData(), AT_REMOVEDIR);
        ::close(m_fd);
        m_fd = -1;
    }

    int m_parent;
    QByteArray m_name;
    int m_fd = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

constexpr const char* kAccessAcl = "system.posix_acl_access";

// What the file of the target's name passes on to the file that replaces it.
struct Inheritance {
    bool inherits = false;  // false: the new file keeps what it was made with
    gid_t group = 0;
    mode_t mode = 0;
    QByteArray acl;  // the access ACL, empty when the permission bits are all
};

// A plain file of ours passes on its permissions, ACL and group. A link is
// replaced, never looked through; someone else's file passes nothing on, so
// that whoever put a file under the name cannot choose who reads ours.
Inheritance inheritanceOf(int folder, const QByteArray& name)
{
    Inheritance found;
    struct stat st {};
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
        || st.st_uid != ::geteuid())
        return found;
    found.inherits = true;
    found.group = st.st_gid;
    found.mode = st.st_mode & 0777;
    // The ACL through the folder's descriptor; lgetxattr does not follow the
    // last name, should it have become a link meanwhile.
    const QByteArray path = throughDescriptor(folder) + '/' + name;
    const ssize_t size = ::lgetxattr(path.constData(), kAccessAcl, nullptr, 0);
    if (size > 0) {
        found.acl.resize(size);
        const ssize_t read = ::lgetxattr(path.constData(), kAccessAcl, found.acl.data(), found.acl.size());
        found.acl.resize(read > 0 ? read : 0);
    }
    return found;
}

// Gives the complete temporary file what the replaced file passes on, or the
// permissions it was made with: the writer may have made it again with other
// ones. Returns 0, or the error.
int settle(int folder, const QByteArray& name, const Inheritance& from, mode_t madeWith)
{
    // A descriptor of the file itself, opened without following a link, so
    // that whatever the name has become, nothing else is changed.
    const Descriptor file(::openat(folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
    const QByteArray path = throughDescriptor(file.get());
    if (!from.inherits)
        return ::chmod(path.constData(), madeWith) == 0 ? 0 : errno;
    // The group passes on where we belong to it; otherwise the file keeps
    // the one it was made with.
    if (st.st_gid != from.group && ::fchownat(file.get(), "", uid_t(-1), from.group, AT_EMPTY_PATH) != 0) {
        // Not a group of ours: the file keeps the folder's.
    }
    if (::chmod(path.constData(), from.mode) != 0)
        return errno;
    // The ACL sets the permission bits too; a file system without ACLs has
    // none to pass on.
    if (!from.acl.isEmpty() && ::setxattr(path.constData(), kAccessAcl, from.acl.constData(), from.acl.size(), 0) != 0
        && errno != EOPNOTSUPP)
        return errno;
    return 0;
}

}  // namespace

EFileWriteError::EFileWriteError(Reason reason, const QString& path, const QString& detail)
    : std::runtime_error(fallbackText(reason, path, detail).toStdString()), m_reason(reason), m_path(path),
      m_detail(detail)
{ }

bool writeFileAtomically(const QString& fileName, const WriteTemporary& write)
{
    if (fileName.isEmpty())
        throw EFileWriteError(Reason::NoName, QString(), QString());
    const QFileInfo target(fileName);
    const QDir dir = target.absoluteDir();
    if (!dir.exists())
        throw EFileWriteError(Reason::NoFolder, dir.path(), QString());
    if (target.isDir())
        throw EFileWriteError(Reason::IsFolder, target.absoluteFilePath(), QString());

    // Every later step goes through the folder as opened here.
    const Descriptor folder(::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            throw EFileWriteError(Reason::NoFolder, dir.path(), QString());
        throw EFileWriteError(Reason::CannotReserve, dir.path(), systemText(error));
    }
    const QByteArray name = QFile::encodeName(target.fileName());

    PrivateFolder temporary(folder.get(), dir.path(), target.fileName());
    // Made as any new file in the target's folder is (the folder of our own
    // inherits its default ACL): its permissions are what a new file gets.
    mode_t madeWith = 0;
    {
        const Descriptor reserved(
            ::openat(temporary.fd(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        struct stat st {};
        if (reserved.get() < 0 || ::fstat(reserved.get(), &st) != 0)
            throw EFileWriteError(Reason::CannotReserve, dir.path(), systemText(errno));
        madeWith = st.st_mode & 0777;
    }
    const QString temporaryPath = QFile::decodeName(throughDescriptor(temporary.fd()) + '/' + name);
    if (!write(temporaryPath))
        return false;

    const Inheritance inheritance = inheritanceOf(folder.get(), name);
    if (const int error = settle(temporary.fd(), name, inheritance, madeWith))
        throw EFileWriteError(Reason::CannotRename, target.absoluteFilePath(), systemText(error));
    // renameat replaces the target in one step, and replaces a link rather
    // than following it.
    if (::renameat(temporary.fd(), name.constData(), folder.get(), name.constData()) != 0) {
        const int error = errno;
        throw EFileWriteError(Reason::CannotRename, target.absoluteFilePath(), systemText(error));
    }
    return true;
}

}  // namespace storage
