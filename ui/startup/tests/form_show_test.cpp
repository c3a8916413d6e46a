// The window's start-up handlers: the data components it creates, and the
// connection-failure box FormShow shows through the dialog seam.
#include "AdoConnection.h"
#include "AdoTable.h"
#include "DataSet.h"
#include "Unit1.h"
#include "testing/FakeDialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

class FormShowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        oldDir = QDir::currentPath();
        QDir::setCurrent(dir.path());
        form = new TForm1;
    }
    void TearDown() override
    {
        delete form;
        QDir::setCurrent(oldDir);
    }
    void sysTxt(const QByteArray& content)
    {
        QFile f(dir.filePath(QStringLiteral("sys.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    QTemporaryDir dir;
    QString oldDir;
    TForm1* form = nullptr;
    ui::testing::FakeDialogs dialogs;
};

TEST_F(FormShowTest, ComponentsCarryTheirNamesAndBindings)
{
    QStringList names;
    for (QObject* o : {static_cast<QObject*>(form->ADOConnection1), static_cast<QObject*>(form->ADOTable1),
                       static_cast<QObject*>(form->ADOTable2), static_cast<QObject*>(form->ADOTable3),
                       static_cast<QObject*>(form->ADOTable5), static_cast<QObject*>(form->DataSource1),
                       static_cast<QObject*>(form->DataSource2), static_cast<QObject*>(form->DataSource3),
                       static_cast<QObject*>(form->DataSource4), static_cast<QObject*>(form->DataSource5)}) {
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->parent(), form);
        names << o->objectName();
    }
    EXPECT_EQ(names.join(u' '),
              QStringLiteral("ADOConnection1 ADOTable1 ADOTable2 ADOTable3 ADOTable5 "
                             "DataSource1 DataSource2 DataSource3 DataSource4 DataSource5"));
    EXPECT_EQ(form->ADOTable1->TableName(), QStringLiteral("tab_id_name"));
    EXPECT_EQ(form->ADOTable2->TableName(), QStringLiteral("tab_line_info"));
    EXPECT_EQ(form->ADOTable3->TableName(), QStringLiteral("tab_cust_info"));
    EXPECT_EQ(form->ADOTable5->TableName(), QStringLiteral("tab_line_info"));
    EXPECT_EQ(form->DataSource1->DataSet(), form->ADOTable1);
    EXPECT_EQ(form->DataSource2->DataSet(), form->ADOTable2);
    EXPECT_EQ(form->DataSource3->DataSet(), form->ADOTable3);
    EXPECT_EQ(form->DataSource5->DataSet(), form->ADOTable5);
    EXPECT_FALSE(form->ADOConnection1->Connected());
}

TEST_F(FormShowTest, EmptySysTxtShowsTheConnectionBoxThenThrows)
{
    sysTxt("");
    try {
        form->FormShow();
        ADD_FAILURE() << "FormShow succeeded without a database";
    } catch (const storage::EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("unable to open database file"), std::string::npos) << e.what();
    }
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("数据库连接失败！请确认数据库位置！"));
    EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("提示"));
    EXPECT_EQ(dialogs.messages[0].icon, ui::MsgIcon::None);
    EXPECT_FALSE(form->ADOTable1->Active());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("ZARV0011.mdb"))));
}

// "Unicode" text from an editor: UTF-16 with a byte-order mark, so the path
// holds zero bytes. The same two messages as for any unreachable database,
// and no file made in the working folder.
TEST_F(FormShowTest, Utf16SysTxtShowsTheConnectionBoxThenTheEngineMessage)
{
    sysTxt(QByteArray("\xff\xfe"
                      "d\0e\0m\0o\0.\0d\0b\0\r\0\n\0",
                      20));
    try {
        form->FormShow();
        ADD_FAILURE() << "FormShow succeeded with a UTF-16 sys.txt";
    } catch (const storage::EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("unable to open database file: the database path holds a zero byte"),
                  std::string::npos)
            << e.what();
    }
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("数据库连接失败！请确认数据库位置！"));
    EXPECT_FALSE(form->ADOConnection1->Connected());
    EXPECT_FALSE(form->ADOTable1->Active());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("sys.txt")});
}

// A sys.txt naming a PostgreSQL server with a password in it: neither the
// box, nor the error the default report shows, nor standard error repeats it.
TEST_F(FormShowTest, APasswordInSysTxtIsShownNowhere)
{
    for (const char* address : {"postgresql://user:SECRET@127.0.0.1:1/x",
                                "postgresql://user@127.0.0.1:1/x?password=SECRET",
                                "postgresql://u:SECRET@127.0.0.1:1/x?sslmode=disable"}) {
        SCOPED_TRACE(address);
        sysTxt(QByteArray(address) + "\r\n");
        dialogs.messages.clear();
        QTemporaryFile errFile;
        ASSERT_TRUE(errFile.open());
        std::fflush(stderr);
        const int savedErr = ::dup(2);
        ::dup2(errFile.handle(), 2);
        std::string what;
        try {
            form->FormShow();
        } catch (const std::exception& e) {
            what = e.what();
        }
        std::fflush(stderr);
        ::dup2(savedErr, 2);
        ::close(savedErr);
        EXPECT_FALSE(what.empty());
        EXPECT_EQ(what.find("SECRET"), std::string::npos) << what;
        ASSERT_EQ(dialogs.messages.size(), 1);
        EXPECT_FALSE(dialogs.messages[0].text.contains(QStringLiteral("SECRET")));
        errFile.seek(0);
        const QByteArray err = errFile.readAll();
        EXPECT_FALSE(err.contains("SECRET")) << err.toStdString();
    }
}

TEST_F(FormShowTest, MissingSysTxtThrowsFileNotFoundWithoutABox)
{
    try {
        form->FormShow();
        ADD_FAILURE() << "FormShow succeeded without sys.txt";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "File not found");
    }
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_TRUE(form->DatabasePath.isEmpty());
}

}  // namespace
