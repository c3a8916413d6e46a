// A file written through a temporary file beside it: complete under its name,
// or nothing new at all, whatever step fails.
#include "AtomicFile.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using storage::EFileWriteError;
using Reason = storage::EFileWriteError::Reason;

QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

void put(const QString& path, const QByteArray& content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << f.errorString().toStdString();
    ASSERT_EQ(f.write(content), content.size());
}

// Everything in a folder, hidden files included, as "a, b".
std::string listing(const QString& dir)
{
    return QDir(dir)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)
        .join(QStringLiteral(", "))
        .toStdString();
}

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const char* name) const { return m_dir.filePath(QString::fromUtf8(name)); }
    QTemporaryDir m_dir{storage::testing::scratchTemplate()};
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
            EXPECT_EQ(QFileInfo(temporary).absolutePath(), m_dir.path()) << "beside the target";
            EXPECT_TRUE(QFileInfo(temporary).fileName().startsWith(QLatin1String(".book.xlsx.")));
            EXPECT_EQ(QFileInfo(temporary).size(), 0);
            // A writer may put a file of its own in place of the reserved one.
            QFile::remove(temporary);
            put(temporary, "new");
            return true;
        }));
        EXPECT_FALSE(QFile::exists(seen));
        EXPECT_EQ(contentOf(target), "new");
        EXPECT_EQ(int(QFileInfo(target).permissions()),
                  int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser
                      | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        EXPECT_EQ(listing(m_dir.path()), "book.xlsx");
    }
}

// Each way a write can fail after the name was checked, over an old file of
// that name and without one: the temporary file goes, the old file stays.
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
    };
    for (const bool existed : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (existed ? ", over an old file" : ", a new file"));
            QDir(target).removeRecursively();
            QFile::remove(target);
            if (existed)
                put(target, "old");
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
            EXPECT_EQ(listing(m_dir.path()), existed || c.outcome == Outcome::RenameRefused ? "book.xlsx" : "");
            if (c.outcome == Outcome::RenameRefused) {
                EXPECT_TRUE(QFileInfo(target).isDir()) << "the folder stays where it was put";
            } else if (existed) {
                EXPECT_EQ(contentOf(target), "old");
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

}  // namespace
