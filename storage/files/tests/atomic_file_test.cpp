// A file written through a temporary file in a folder of its own beside it:
// complete under its name, or nothing new at all, whatever step fails; with
// the permissions a new file gets or those of the file it replaces; and never
// written through a link another user swaps in while it is written.
#include "AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace {

using storage::EFileWriteError;
using Reason = storage::EFileWriteError::Reason;

std::string contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : "(unreadable)";
}

void put(const QString& path, const QByteArray& content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << f.errorString().toStdString();
    ASSERT_EQ(f.write(content), content.size());
}

// As the workbook library writes its file: the name opened again, following
// links, made if missing, emptied if not.
bool writeAsTheWorkbookLibrary(const QString& path, const QByteArray& content)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, content.constData(), content.size()) == content.size();
    return ::close(fd) == 0 && written;
}

struct stat statOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString() << ": " << std::strerror(errno);
    return st;
}

// The permissions in octal, as ls -l and chmod take them: "644".
std::string modeOf(const QString& path)
{
    return QString::number(statOf(path).st_mode & 07777, 8).toStdString();
}

// Everything in a folder, hidden files included, as "a, b".
std::string listing(const QString& dir)
{
    return QDir(dir)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)
        .join(QStringLiteral(", "))
        .toStdString();
}

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_umask = ::umask(022);
    }
    void TearDown() override { ::umask(m_umask); }
    QString path(const char* name) const { return m_dir.filePath(QString::fromUtf8(name)); }
    QTemporaryDir m_dir;
    mode_t m_umask = 022;
};

TEST_F(AtomicFile, PutsTheCompleteFileInPlaceAsAnOrdinaryFile)
{
    const QString target = path("book.xlsx");
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "over an old file" : "a new file");
        if (existed)
            put(target, "old");
        QString seen;
        ASSERT_TRUE(storage::writeFileAtomically(target, [&](const QString& temporary) {
            seen = temporary;
            // In a folder of its own beside the target, that nobody else
            // can enter.
            const QFileInfo folder(QFileInfo(temporary).absolutePath());
            EXPECT_EQ(QFileInfo(folder.canonicalFilePath()).absolutePath().toStdString(),
                      QFileInfo(m_dir.path()).canonicalFilePath().toStdString());
            EXPECT_TRUE(QFileInfo(folder.canonicalFilePath()).fileName().startsWith(QLatin1String(".book.xlsx.")));
            EXPECT_EQ(modeOf(folder.canonicalFilePath()), "700");
            EXPECT_EQ(QFileInfo(temporary).size(), 0);
            // A writer may put a file of its own in place of the reserved one.
            QFile::remove(temporary);
            put(temporary, "new");
            return true;
        }));
        EXPECT_FALSE(QFile::exists(seen));
        EXPECT_EQ(contentOf(target), "new");
        EXPECT_EQ(modeOf(target), "644");
        EXPECT_EQ(listing(m_dir.path()), "book.xlsx");
    }
}

// Each way a write can fail after the name was checked, over an old file of
// that name and without one: the temporary file and its folder go, the old
// file stays.
TEST_F(AtomicFile, AFailedWriteLeavesNoTemporaryFileAndTheOldFileIntact)
{
    const QString target = path("book.xlsx");
    enum class Outcome { GaveUp, WriterFailed, RenameRefused };
    const struct {
        const char* name;
        std::function<bool(const QString& temporary)> write;
        Outcome outcome;
    } cases[] = {
        {"the writer gives up",
         [](const QString& t) {
             put(t, "half");
             return false;
         },
         Outcome::GaveUp},
        {"the writer fails half way",
         [](const QString& t) -> bool {
             put(t, "half");
             // Leaving more behind than the one file.
             put(t + QStringLiteral(".part"), "part");
             QDir().mkpath(QFileInfo(t).absolutePath() + QStringLiteral("/scratch/inner"));
             throw std::runtime_error("disk full");
         },
         Outcome::WriterFailed},
        // A folder that took the name meanwhile refuses the rename, root or not.
        {"the name is taken by a folder before the rename",
         [&](const QString& t) {
             put(t, "new");
             QFile::remove(target);
             QDir().mkpath(target + QStringLiteral("/inside"));
             return true;
         },
         Outcome::RenameRefused},
        {"the writer leaves a link in place of the file",
         [&](const QString& t) {
             QFile::remove(t);
             QFile::link(path("elsewhere"), t);
             return true;
         },
         Outcome::RenameRefused},
    };
    for (const bool existed : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (existed ? ", over an old file" : ", a new file"));
            QDir(target).removeRecursively();
            QFile::remove(target);
            if (existed) {
                put(target, "old");
                ::chmod(QFile::encodeName(target).constData(), 0640);
            }
            try {
                EXPECT_FALSE(storage::writeFileAtomically(target, c.write));
                EXPECT_EQ(c.outcome, Outcome::GaveUp);
            } catch (const EFileWriteError& e) {
                EXPECT_EQ(c.outcome, Outcome::RenameRefused);
                EXPECT_EQ(e.reason(), Reason::CannotRename);
                EXPECT_EQ(e.path(), target);
                EXPECT_FALSE(e.detail().isEmpty());
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(c.outcome, Outcome::WriterFailed);
                EXPECT_STREQ(e.what(), "disk full");
            }
            const bool folderTookName = std::string(c.name).find("folder before") != std::string::npos;
            EXPECT_EQ(listing(m_dir.path()), existed || folderTookName ? "book.xlsx" : "");
            if (folderTookName) {
                EXPECT_TRUE(QFileInfo(target).isDir()) << "the folder stays where it was put";
            } else if (existed) {
                EXPECT_EQ(contentOf(target), "old");
                EXPECT_EQ(modeOf(target), "640");
            }
        }
    }
}

TEST_F(AtomicFile, ANameThatCannotBeWrittenIsRefusedBeforeTheWriterRuns)
{
    put(path("plain"), "x");
    QDir(m_dir.path()).mkdir(QStringLiteral("folder"));
    const struct {
        const char* name;
        QString fileName;
        Reason reason;
        QString path;
    } cases[] = {
        {"no name", QString(), Reason::NoName, QString()},
        {"a folder that is not there", path("missing/book.xlsx"), Reason::NoFolder, path("missing")},
        {"a file in the way of the folder", path("plain/book.xlsx"), Reason::NoFolder, path("plain")},
        {"a folder's name", path("folder"), Reason::IsFolder, path("folder")},
        // No file can be made in /proc, even by root.
        {"a folder that takes no files", QStringLiteral("/proc/book.xlsx"), Reason::CannotReserve,
         QStringLiteral("/proc")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool ran = false;
        try {
            storage::writeFileAtomically(c.fileName, [&](const QString&) { return ran = true; });
            ADD_FAILURE() << "written";
        } catch (const EFileWriteError& e) {
            EXPECT_EQ(e.reason(), c.reason);
            EXPECT_EQ(e.path(), c.path);
            EXPECT_EQ(e.detail().isEmpty(), c.reason != Reason::CannotReserve) << e.detail().toStdString();
            EXPECT_NE(std::string(e.what()), "");
        }
        EXPECT_FALSE(ran);
    }
    EXPECT_EQ(listing(m_dir.path()), "folder, plain");
    EXPECT_EQ(contentOf(path("plain")), "x");
}

// A new file gets what the umask leaves of rw-rw-rw-; a file it replaces
// passes on its own permissions, whatever the umask.
TEST_F(AtomicFile, ANewFileFollowsTheUmaskAndAReplacedFileKeepsItsMode)
{
    const QString target = path("book.xlsx");
    const struct {
        mode_t umask;
        std::optional<mode_t> old;
        mode_t expected;
    } cases[] = {
        {077, std::nullopt, 0600}, {022, std::nullopt, 0644}, {002, std::nullopt, 0664}, {027, std::nullopt, 0640},
        {022, 0600, 0600},         {077, 0664, 0664},         {022, 0640, 0640},         {002, 0400, 0400},
        {022, 0755, 0755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("umask %1, old file %2")
                         .arg(c.umask, 3, 8, QLatin1Char('0'))
                         .arg(c.old ? QString::number(*c.old, 8) : QStringLiteral("none"))
                         .toStdString());
        QFile::remove(target);
        if (c.old) {
            put(target, "old");
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), *c.old), 0);
        }
        ::umask(c.umask);
        const bool written = storage::writeFileAtomically(
            target, [](const QString& t) { return writeAsTheWorkbookLibrary(t, "new"); });
        ::umask(022);
        ASSERT_TRUE(written);
        EXPECT_EQ(contentOf(target), "new");
        EXPECT_EQ(modeOf(target), QString::number(c.expected, 8).toStdString());
    }
}

// The group of a file of ours passes on where we belong to it (root belongs
// to every group). Without a second group to use, there is nothing to see.
TEST_F(AtomicFile, AReplacedFileOfOursKeepsItsGroup)
{
    const QString target = path("book.xlsx");
    put(target, "old");
    gid_t group = ::getegid();
    if (::geteuid() == 0) {
        group = 65534;
    } else {
        gid_t groups[64];
        const int count = ::getgroups(64, groups);
        for (int i = 0; i < count && group == ::getegid(); ++i)
            group = groups[i];
        if (group == ::getegid())
            GTEST_SKIP() << "this user belongs to no second group";
    }
    ASSERT_EQ(::chown(QFile::encodeName(target).constData(), uid_t(-1), group), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    ASSERT_TRUE(storage::writeFileAtomically(target, [](const QString& t) { return writeAsTheWorkbookLibrary(t, "new"); }));
    const struct stat st = statOf(target);
    EXPECT_EQ(contentOf(target), "new");
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(modeOf(target), "640");
}

// Another user's file in a folder we can write is replaced by a new file of
// ours: its permissions (rw-rw-rw-, say) are not given to our content, nor
// is it given back to that user. The write runs in a thread that has become
// another user (the raw system call changes the calling thread only), so root
// is needed.
TEST_F(AtomicFile, SomeoneElsesFilePassesNothingOn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "writing as a second user needs root";
    ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    const QString share = path("share");
    ASSERT_TRUE(QDir().mkdir(share));
    ASSERT_EQ(::chmod(QFile::encodeName(share).constData(), 0777), 0);
    const QString target = share + QStringLiteral("/book.xlsx");
    put(target, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0666), 0);
    std::string outcome;
    std::thread([&] {
        if (::syscall(SYS_setresgid, 65534, 65534, 65534) != 0 || ::syscall(SYS_setresuid, 65534, 65534, 65534) != 0) {
            outcome = std::string("cannot become another user: ") + std::strerror(errno);
            return;
        }
        try {
            outcome = storage::writeFileAtomically(target,
                                                   [](const QString& t) { return writeAsTheWorkbookLibrary(t, "new"); })
                          ? "written"
                          : "gave up";
        } catch (const std::exception& e) {
            outcome = e.what();
        }
    }).join();
    ASSERT_EQ(outcome, "written");
    EXPECT_EQ(contentOf(target), "new");
    EXPECT_EQ(statOf(target).st_uid, 65534u);
    EXPECT_EQ(modeOf(target), "644");
}

// A POSIX ACL as the kernel stores it in an extended attribute: a version,
// then (tag, permissions, id) entries in the order of their tags.
QByteArray aclOf(std::initializer_list<std::tuple<quint16, quint16, quint32>> entries)
{
    QByteArray blob;
    const auto add = [&](auto value) { blob.append(reinterpret_cast<const char*>(&value), sizeof value); };
    add(quint32(2));
    for (const auto& [tag, permissions, id] : entries) {
        add(tag);
        add(permissions);
        add(id);
    }
    return blob;
}
constexpr quint16 kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr quint32 kNoId = quint32(-1);

QByteArray xattrOf(const QString& path, const char* name)
{
    QByteArray value(1024, '\0');
    const ssize_t size = ::lgetxattr(QFile::encodeName(path).constData(), name, value.data(), value.size());
    return size < 0 ? QByteArray() : value.left(size);
}

// A file's ACL passes to the file that replaces it; in a folder with a default
// ACL a new file gets the ACL any new file there gets.
TEST_F(AtomicFile, AReplacedFileKeepsItsAclAndANewFileGetsTheFoldersDefault)
{
    const QByteArray acl = aclOf({{kUserObj, 6, kNoId}, {kUser, 4, 65534}, {kGroupObj, 4, kNoId}, {kMask, 4, kNoId},
                                  {kOther, 0, kNoId}});
    const QString target = path("book.xlsx");
    put(target, "old");
    if (::setxattr(QFile::encodeName(target).constData(), "system.posix_acl_access", acl.constData(), acl.size(), 0)
        != 0)
        GTEST_SKIP() << "the scratch file system takes no ACL: " << std::strerror(errno);
    ASSERT_TRUE(storage::writeFileAtomically(target, [](const QString& t) { return writeAsTheWorkbookLibrary(t, "new"); }));
    EXPECT_EQ(contentOf(target), "new");
    EXPECT_EQ(xattrOf(target, "system.posix_acl_access").toHex().toStdString(), acl.toHex().toStdString());
    EXPECT_EQ(modeOf(target), "640");

    const QString shared = path("shared");
    ASSERT_TRUE(QDir().mkdir(shared));
    const QByteArray defaults = aclOf({{kUserObj, 7, kNoId}, {kUser, 6, 65534}, {kGroupObj, 5, kNoId},
                                       {kMask, 7, kNoId}, {kOther, 0, kNoId}});
    ASSERT_EQ(::setxattr(QFile::encodeName(shared).constData(), "system.posix_acl_default", defaults.constData(),
                         defaults.size(), 0),
              0)
        << std::strerror(errno);
    // A file made there as any program makes one, to compare with.
    ASSERT_TRUE(writeAsTheWorkbookLibrary(shared + QStringLiteral("/plain.xlsx"), "plain"));
    ::umask(077);  // a default ACL sets the umask aside
    const bool written = storage::writeFileAtomically(
        shared + QStringLiteral("/book.xlsx"), [](const QString& t) { return writeAsTheWorkbookLibrary(t, "new"); });
    ::umask(022);
    ASSERT_TRUE(written);
    EXPECT_EQ(xattrOf(shared + QStringLiteral("/book.xlsx"), "system.posix_acl_access").toHex().toStdString(),
              xattrOf(shared + QStringLiteral("/plain.xlsx"), "system.posix_acl_access").toHex().toStdString());
    EXPECT_EQ(modeOf(shared + QStringLiteral("/book.xlsx")), modeOf(shared + QStringLiteral("/plain.xlsx")));
    EXPECT_EQ(listing(shared), "book.xlsx, plain.xlsx");
}

// Another user of a folder everyone can write (a group share) races the
// writer: every new name that shows in the folder while the file is written
// is moved aside and a link put in its place (to a folder of the attacker's
// whose links lead to a private file of ours, or straight to that file), or a
// folder of the attacker's holding such links. The target's name itself is a
// link to that file from the start. The attacker touches only the shared
// folder's own entries, as another user can. Neither the private file nor
// anything through a link is written or has its permissions changed, and the
// workbook takes the target's name.
TEST_F(AtomicFile, ALinkSwappedInWhileTheFileIsWrittenIsNeverWrittenThrough)
{
    const QString victim = path("victim");
    const QString trap = path("trap");
    const QString share = path("share");
    ASSERT_TRUE(QDir().mkdir(trap));
    // Whatever name the writer uses inside a folder of its own.
    for (const char* inner : {"book.xlsx", "book.xlsx.tmp", "temporary"})
        ASSERT_TRUE(QFile::link(victim, trap + QLatin1Char('/') + QLatin1String(inner)));
    const QString target = share + QStringLiteral("/book.xlsx");

    enum class Swap { LinkToFolder, FolderOfLinks };
    for (const Swap swap : {Swap::LinkToFolder, Swap::FolderOfLinks}) {
        SCOPED_TRACE(swap == Swap::LinkToFolder ? "a link to a folder of links" : "a folder of links");
        put(victim, "secret");
        ASSERT_EQ(::chmod(QFile::encodeName(victim).constData(), 0600), 0);
        QDir(share).removeRecursively();
        ASSERT_TRUE(QDir().mkdir(share));
        ASSERT_EQ(::chmod(QFile::encodeName(share).constData(), 0777), 0);
        ASSERT_TRUE(QFile::link(victim, target));

        std::mutex mutex;
        std::condition_variable changed;
        bool writing = false;
        bool done = false;
        int swaps = 0;
        std::thread attacker([&] {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return writing || done; });
            }
            while (true) {
                {
                    std::lock_guard lock(mutex);
                    if (done)
                        return;
                }
                const QStringList names = QDir(share).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                                | QDir::NoDotAndDotDot);
                for (const QString& name : names) {
                    const QString where = share + QLatin1Char('/') + name;
                    if (name == QLatin1String("book.xlsx") || name.endsWith(QLatin1String(".moved"))
                        || QFileInfo(where).isSymLink() || QFile::exists(where + QStringLiteral("/.attacker")))
                        continue;
                    const bool isFolder = QFileInfo(where).isDir();
                    if (::rename(QFile::encodeName(where).constData(),
                                 QFile::encodeName(where + QStringLiteral(".moved")).constData())
                        != 0)
                        continue;
                    if (!isFolder) {
                        QFile::link(victim, where);
                    } else if (swap == Swap::LinkToFolder) {
                        QFile::link(trap, where);
                    } else {
                        QDir().mkdir(where);
                        put(where + QStringLiteral("/.attacker"), "");
                        for (const char* inner : {"book.xlsx", "book.xlsx.tmp", "temporary"})
                            QFile::link(victim, where + QLatin1Char('/') + QLatin1String(inner));
                    }
                    std::lock_guard lock(mutex);
                    ++swaps;
                    changed.notify_all();
                }
                std::this_thread::yield();
            }
        });
        const auto stop = [&] {
            {
                std::lock_guard lock(mutex);
                done = true;
                changed.notify_all();
            }
            attacker.join();
        };

        bool written = false;
        try {
            written = storage::writeFileAtomically(target, [&](const QString& temporary) {
                std::unique_lock lock(mutex);
                writing = true;
                changed.notify_all();
                // The workbook library opens its file only when it is complete.
                EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return swaps > 0; }))
                    << "the attacker found no name to swap";
                lock.unlock();
                return writeAsTheWorkbookLibrary(temporary, "workbook");
            });
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        stop();
        EXPECT_TRUE(written);
        EXPECT_EQ(contentOf(victim), "secret");
        EXPECT_EQ(modeOf(victim), "600");
        EXPECT_FALSE(QFileInfo(target).isSymLink());
        EXPECT_EQ(contentOf(target), "workbook");
        EXPECT_EQ(modeOf(target), "644");
        for (const char* inner : {"book.xlsx", "book.xlsx.tmp", "temporary"})
            EXPECT_TRUE(QFileInfo(trap + QLatin1Char('/') + QLatin1String(inner)).isSymLink());
        // What was moved aside holds nothing of the workbook.
        for (const QString& name : QDir(share).entryList({QStringLiteral("*.moved")},
                                                         QDir::AllEntries | QDir::Hidden | QDir::System)) {
            const QString moved = share + QLatin1Char('/') + name;
            if (QFileInfo(moved).isDir())
                EXPECT_EQ(listing(moved), "") << name.toStdString();
            else
                EXPECT_NE(contentOf(moved), "workbook") << name.toStdString();
        }
    }
}

}  // namespace
