// The users file: who may sign in, and that nothing but a hash is kept.
#include "Users.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Each test gets a fresh temporary directory that is removed with the fixture. The path inside it
// names a file that does not exist until a test adds a user or writes it.
class UsersTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Built from dir, so it has to stay declared after it: members are initialised in declaration
    // order.
    QString path = dir.filePath(QStringLiteral("users"));

    // Reads the raw bytes without going through UsersFile. A missing file gives an empty array,
    // the same as an empty one.
    QByteArray contents() const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(UsersTest, AddVerifyReplaceRemove)
{
    web::UsersFile users(path);
    // add returns true for a new name and false, further down, for one already present: its result
    // tells creation from replacement, not success from failure.
    EXPECT_TRUE(users.add(QStringLiteral("班长"), "first secret"));
    EXPECT_TRUE(users.add(QStringLiteral("lead"), "other"));
    EXPECT_EQ(users.count(), 2);
    EXPECT_TRUE(users.verify(QStringLiteral("班长"), "first secret"));
    EXPECT_FALSE(users.verify(QStringLiteral("班长"), "first secreT"));
    EXPECT_FALSE(users.verify(QStringLiteral("班长"), ""));
    EXPECT_FALSE(users.verify(QStringLiteral("nobody"), "first secret"));
    EXPECT_FALSE(users.verify(QString(), "first secret"));

    // Only hashes are kept.
    const QByteArray text = contents();
    EXPECT_FALSE(text.contains("first secret"));
    // The first user added stands on the first line as UTF-8 name, colon, hash. The colon ends the
    // name, so a name may not contain one.
    EXPECT_TRUE(text.startsWith(QStringLiteral("班长:$argon2id$").toUtf8())) << text.toStdString();

    // Adding an existing name gives it the new password.
    EXPECT_FALSE(users.add(QStringLiteral("班长"), "second"));
    EXPECT_EQ(users.count(), 2);
    EXPECT_TRUE(users.verify(QStringLiteral("班长"), "second"));
    EXPECT_FALSE(users.verify(QStringLiteral("班长"), "first secret"));

    users.remove(QStringLiteral("班长"));
    EXPECT_EQ(users.count(), 1);
    EXPECT_FALSE(users.verify(QStringLiteral("班长"), "second"));
    EXPECT_TRUE(users.verify(QStringLiteral("lead"), "other"));
    try {
        users.remove(QStringLiteral("班长"));
        FAIL() << "removed an unknown user";
    } catch (const web::EUsersError& e) {
        EXPECT_EQ(e.kind(), web::EUsersError::Kind::UnknownUser);
        EXPECT_TRUE(e.message().contains(QStringLiteral("班长")));
    }
}

TEST_F(UsersTest, BadNamesAreRefusedWithAReason)
{
    web::UsersFile users(path);
    // Empty, the separator, white space, a control character, the invisible U+200B, and 65
    // characters: one over the 64 accepted below.
    const QString bad[] = {QString(), QStringLiteral("a:b"), QStringLiteral("a b"), QStringLiteral("a\tb"),
                           QStringLiteral("a\nb"), QString(QChar(0x7f)), QString(QChar(0x200b)),
                           QString(65, u'x')};
    for (const QString& name : bad) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(web::checkName(name).isEmpty());
        try {
            // add must enforce the same rule as checkName, by throwing. ADD_FAILURE, unlike FAIL,
            // lets the loop go on to the other names.
            users.add(name, "pw");
            ADD_FAILURE() << "added";
        } catch (const web::EUsersError& e) {
            EXPECT_EQ(e.kind(), web::EUsersError::Kind::BadName);
        }
    }
    // A refused name must not even create the file.
    EXPECT_FALSE(QFileInfo::exists(path));
    for (const QString& good : {QStringLiteral("a"), QString(64, u'x'), QStringLiteral("张三"), QStringLiteral("a.b-c_d")})
        EXPECT_TRUE(web::checkName(good).isEmpty()) << good.toStdString();
}

TEST_F(UsersTest, FileIsTheOwnersAloneEvenWhenItWasNot)
{
    web::UsersFile users(path);
    users.add(QStringLiteral("a"), "pw");
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(users.permissionWarning().isEmpty());

    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    EXPECT_TRUE(users.permissionWarning().contains(QStringLiteral("chmod 600")));
    // The file is 0644 at this point, so add has to bring the mode back to 0600, not just keep it.
    users.add(QStringLiteral("b"), "pw");
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    users.remove(QStringLiteral("a"));
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A server's UsersFile sees what `user add` and `user remove` (another
// process, another object) did, without a restart.
TEST_F(UsersTest, ServerSeesChangesToTheFile)
{
    web::UsersFile server(path);
    EXPECT_FALSE(server.verify(QStringLiteral("a"), "pw"));  // no file yet: no user
    // The two objects share nothing but the path, so whatever the server learns must come from the
    // file.
    web::UsersFile command(path);
    command.add(QStringLiteral("a"), "pw");
    EXPECT_TRUE(server.verify(QStringLiteral("a"), "pw"));
    command.add(QStringLiteral("b"), "pw2");
    EXPECT_TRUE(server.verify(QStringLiteral("b"), "pw2"));
    command.remove(QStringLiteral("a"));
    EXPECT_FALSE(server.verify(QStringLiteral("a"), "pw"));
    EXPECT_TRUE(server.verify(QStringLiteral("b"), "pw2"));
}

TEST_F(UsersTest, MissingOrDamagedFileIsUnreadableAndNeverRewritten)
{
    web::UsersFile users(path);
    EXPECT_THROW(users.count(), web::EUsersError);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("a:$argon2id$v=19$x\nthis line is no user\n");
    }
    const QByteArray before = contents();
    try {
        users.count();
        FAIL();
    } catch (const web::EUsersError& e) {
        EXPECT_EQ(e.kind(), web::EUsersError::Kind::Unreadable);
        EXPECT_TRUE(e.message().contains(QStringLiteral("line 2"))) << e.message().toStdString();
    }
    // Both changes must fail before anything is written, or the entries still in the damaged file
    // could be lost.
    EXPECT_THROW(users.add(QStringLiteral("b"), "pw"), web::EUsersError);
    EXPECT_THROW(users.remove(QStringLiteral("a")), web::EUsersError);
    EXPECT_EQ(contents(), before);
    // verify answers false on an unreadable file, where count, add and remove throw.
    EXPECT_FALSE(users.verify(QStringLiteral("a"), "pw"));
}

}  // namespace
