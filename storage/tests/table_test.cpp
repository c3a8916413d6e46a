// The table component's record-editing model on both engines: states, the
// beginning and end flags, settling on a move, post and cancel, inserting
// into an empty table, optimistic locking between two connections, and a
// post the database refuses.
#include "AdoConnection.h"
#include "AdoTable.h"
#include "TestSupport.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <gtest/gtest.h>
#include <memory>

namespace {

using storage::DataSetState;
using storage::EDatabaseError;
using storage::TADOConnection;
using storage::TADOTable;

using storage::Engine;
using storage::testing::engineName;

// Each test runs once per engine, on a fresh fixture database of its own. Tests change records
// through a table component and then check the result through scalar(), which looks at the
// database from outside.
class TableTest : public storage::testing::OnEachEngine {
protected:
    void SetUp() override
    {
        OnEachEngine::SetUp();
        // A skip in the base SetUp only leaves that function. Without this check the code below
        // would still try to create a database on an engine that is to be skipped.
        if (IsSkipped())
            return;
        m_database = std::make_unique<storage::testing::TestDatabase>(GetParam());
        m_database->makeFixture();
        m_where = m_database->where();
    }

    // Each call gives a separate open connection, so two calls act as two users. The caller must
    // keep it alive longer than the tables made on it; the tests do so by declaring the connection
    // first.
    std::unique_ptr<TADOConnection> connect()
    {
        auto c = std::make_unique<TADOConnection>();
        c->setConnectionString(storage::buildConnectionString(m_where));
        c->setBusyTimeout(2000);
        c->Open();
        return c;
    }
    // The table has no parent and belongs to the caller, while the connection is only pointed to.
    // The object name matters to tests that read messages, since it opens the text of a state
    // error.
    std::unique_ptr<TADOTable> table(TADOConnection& c, const char* tableName, const char* objectName = "ADOTable1")
    {
        auto t = std::make_unique<TADOTable>();
        t->setObjectName(QString::fromLatin1(objectName));
        t->setConnection(&c);
        t->setTableName(QString::fromLatin1(tableName));
        return t;
    }
    // One value read straight from the database.
    QString scalar(const QString& sql)
    {
        QString out;
        auto c = connect();
        QSqlQuery q(c->database());
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
        if (q.next())
            out = q.value(0).isNull() ? QStringLiteral("<null>") : q.value(0).toString();
        return out;
    }
    void exec(const QString& sql) { storage::testing::execOn(m_where, {sql}); }

    // "state RecNo Bof Eof", e.g. "browse 1 BE".
    static std::string cursorState(const TADOTable& t)
    {
        // Indexed by the number of the state, so the order here must follow the order of
        // DataSetState.
        static const char* kStateNames[] = {"inactive", "browse", "edit", "insert"};
        std::string s = kStateNames[int(t.State())];
        s += ' ' + std::to_string(t.RecNo()) + ' ';
        s += t.Bof() ? 'B' : '-';
        s += t.Eof() ? 'E' : '-';
        return s;
    }

    std::unique_ptr<storage::testing::TestDatabase> m_database;
    QString m_where;
};

TEST_P(TableTest, FieldsComeFromTheDatabaseWithoutTheSurrogateKey)
{
    auto c = connect();
    auto t = table(*c, "tab_id_name");
    t->Open();
    const auto fields = t->Fields();
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields[0].name, QStringLiteral("produ_id"));
    // The engines may report the name in different case, so it is compared in lower case; the
    // lookup by "ABC" below must find it either way.
    EXPECT_EQ(fields[3].name.toLower(), QStringLiteral("abc"));
    EXPECT_EQ(fields[0].size, 20);
    EXPECT_EQ(fields[2].size, 50);
    EXPECT_EQ(fields[3].size, 1);
    EXPECT_EQ(fields[0].kind, storage::FieldKind::Text);
    EXPECT_EQ(t->FieldIndex(QStringLiteral("ABC")), 3);
    // The key column exists in the table but is kept out of the field list, so asking for it gives
    // -1, as for an unknown name.
    EXPECT_EQ(t->FieldIndex(QStringLiteral("id")), -1);

    auto cust = table(*c, "tab_cust_info");
    cust->Open();
    EXPECT_EQ(cust->FieldIndex(QStringLiteral("add")), 1);
    EXPECT_EQ(cust->Fields()[1].size, 100);
}

TEST_P(TableTest, MovesAndFlags)
{
    auto c = connect();
    auto t = table(*c, "tab_id_name");
    // Before opening there is no record and neither flag is set, unlike an open empty table, which
    // has both.
    EXPECT_EQ(cursorState(*t), "inactive 0 --");
    t->Open();
    EXPECT_EQ(t->RecordCount(), 4);
    // The steps run on one cursor, so each row starts where the one before ended. Arriving on
    // record 4 by Next gives "4 --"; only the next call, which finds nothing further, sets the end
    // flag. Last sets it at once. Moving away, or setting the record number, clears the flags.
    struct Step {
        const char* op;
        const char* after;
    } steps[] = {
        {"open", "browse 1 B-"},  {"prior", "browse 1 B-"}, {"next", "browse 2 --"},   {"next", "browse 3 --"},
        {"next", "browse 4 --"},  {"next", "browse 4 -E"},  {"next", "browse 4 -E"},   {"prior", "browse 3 --"},
        {"last", "browse 4 -E"},  {"first", "browse 1 B-"}, {"recno3", "browse 3 --"}, {"first", "browse 1 B-"},
        {"prior", "browse 1 B-"},
    };
    for (const Step& s : steps) {
        const std::string op = s.op;
        if (op == "next")
            t->Next();
        else if (op == "prior")
            t->Prior();
        else if (op == "first")
            t->First();
        else if (op == "last")
            t->Last();
        else if (op == "recno3")
            t->setRecNo(3);
        // "open" matches no branch above, so its row checks the state as Open left it.
        EXPECT_EQ(cursorState(*t), s.after) << "after " << op;
    }
    // Table order is key order.
    t->Last();
    EXPECT_EQ(t->FieldText(QStringLiteral("produ_id")), QStringLiteral("201701020004"));
}

TEST_P(TableTest, EmptyAndSingleRecordFlags)
{
    exec(QStringLiteral("delete from tab_line_info where line_id <> 'L02'"));
    exec(QStringLiteral("delete from tab_cust_info"));
    auto c = connect();
    auto one = table(*c, "tab_line_info");
    one->Open();
    // The only record is both first and last, yet opening sets just the beginning flag. A Next
    // that cannot move swaps it for the end flag, and Prior swaps it back, so at most one is set
    // while there is a record.
    EXPECT_EQ(cursorState(*one), "browse 1 B-");
    one->Next();
    EXPECT_EQ(cursorState(*one), "browse 1 -E");
    one->Prior();
    EXPECT_EQ(cursorState(*one), "browse 1 B-");

    auto empty = table(*c, "tab_cust_info");
    empty->Open();
    EXPECT_EQ(cursorState(*empty), "browse 0 BE");
    EXPECT_TRUE(empty->IsEmpty());
    empty->Next();
    empty->Last();
    EXPECT_EQ(cursorState(*empty), "browse 0 BE");
    // With no current record a read gives an invalid value and does not throw, whereas Delete
    // does.
    EXPECT_FALSE(empty->FieldValue(QStringLiteral("cust_name")).isValid());
    EXPECT_THROW(empty->Delete(), EDatabaseError);
}

TEST_P(TableTest, PostOutsideEditOrInsertNamesTheComponent)
{
    auto c = connect();
    auto t = table(*c, "tab_cust_info", "ADOTable3");
    try {
        // On a closed table Post complains of the mode, with the same text as in browse state.
        // Edit, further down, is the call that names the closed dataset.
        t->Post();
        ADD_FAILURE() << "posted a closed table";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "ADOTable3: Dataset not in edit or insert mode");
    }
    t->Open();
    try {
        t->Post();
        ADD_FAILURE() << "posted in browse state";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "ADOTable3: Dataset not in edit or insert mode");
    }
    // Assigning a field does not start an edit by itself: in browse state it throws and the state
    // stays as it was.
    EXPECT_THROW(t->SetFieldValue(QStringLiteral("cust_name"), QStringLiteral("x")), EDatabaseError);
    EXPECT_EQ(t->State(), DataSetState::Browse);
    try {
        t->Close();
        t->Edit();
        ADD_FAILURE() << "edited a closed table";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "ADOTable3: Cannot perform this operation on a closed dataset");
    }
}

TEST_P(TableTest, EditPostAndCancel)
{
    auto c = connect();
    auto t = table(*c, "tab_cust_info", "ADOTable3");
    t->Open();
    QSignalSpy states(t.get(), &storage::TDataSet::stateChanged);
    QSignalSpy fields(t.get(), &storage::TDataSet::fieldChanged);
    QSignalSpy update(t.get(), &storage::TDataSet::updateRecordRequested);

    t->Edit();
    EXPECT_EQ(t->State(), DataSetState::Edit);
    // Entering edit state is not a change; only an assignment sets the flag. Moves rely on this to
    // choose between posting and cancelling.
    EXPECT_FALSE(t->Modified());
    t->SetFieldValue(QStringLiteral("add"), QStringLiteral("新地址"));
    EXPECT_TRUE(t->Modified());
    EXPECT_EQ(t->FieldText(QStringLiteral("add")), QStringLiteral("新地址"));
    t->Cancel();
    EXPECT_EQ(t->State(), DataSetState::Browse);
    EXPECT_EQ(t->FieldText(QStringLiteral("add")), QStringLiteral("人民路1号"));
    EXPECT_EQ(scalar(QStringLiteral("select \"add\" from tab_cust_info")), QStringLiteral("人民路1号"));

    t->Edit();
    // The quotes would end the text early if the value were pasted into the statement, so this
    // shows that it is passed on intact.
    t->SetFieldValue(QStringLiteral("add"), QStringLiteral("新地址 'quoted'"));
    t->Post();
    EXPECT_EQ(t->State(), DataSetState::Browse);
    EXPECT_FALSE(t->Modified());
    EXPECT_EQ(scalar(QStringLiteral("select \"add\" from tab_cust_info")), QStringLiteral("新地址 'quoted'"));
    EXPECT_EQ(scalar(QStringLiteral("select cust_name from tab_cust_info")), QStringLiteral("示范供电公司"));
    EXPECT_GE(update.count(), 1);
    // The post adds no signal of its own: assigning, cancelling and assigning again make three.
    EXPECT_EQ(fields.count(), 3);  // two assignments and the cancel
    // Edit, cancel, edit and post change the state four times; more signals are allowed, but the
    // first two must be these.
    ASSERT_GE(states.count(), 4);
    EXPECT_EQ(states[0][0].value<DataSetState>(), DataSetState::Edit);
    EXPECT_EQ(states[1][0].value<DataSetState>(), DataSetState::Browse);
}

TEST_P(TableTest, BoundControlsHandInTheirTextWhenThePostBegins)
{
    auto c = connect();
    auto t = table(*c, "tab_cust_info", "ADOTable3");
    t->Open();
    QObject::connect(t.get(), &storage::TDataSet::updateRecordRequested, t.get(),
                     [&] { t->SetFieldValue(QStringLiteral("tel_num"), QStringLiteral("999")); });
    t->Edit();
    // Nothing has been assigned when Post is called. The value can only reach the database if the
    // signal is sent before Post decides whether there is anything to write.
    t->Post();
    EXPECT_EQ(scalar(QStringLiteral("select tel_num from tab_cust_info")), QStringLiteral("999"));
}

TEST_P(TableTest, MovingSettlesThePendingRecord)
{
    auto c = connect();
    auto t = table(*c, "tab_id_name");
    t->Open();

    // A posted edit keeps the flags.
    t->Edit();
    t->SetFieldValue(QStringLiteral("ABC"), QStringLiteral("B"));
    t->Post();
    EXPECT_EQ(cursorState(*t), "browse 1 B-");

    // Modified: posted by the move.
    t->Edit();
    t->SetFieldValue(QStringLiteral("tow_name"), QStringLiteral("099号"));
    // Next first posts the changed record 1 and then moves, so the flags are those of a plain
    // arrival on record 2.
    t->Next();
    EXPECT_EQ(cursorState(*t), "browse 2 --");
    EXPECT_EQ(scalar(QStringLiteral("select tow_name from tab_id_name where produ_id = '201701020001'")),
              QStringLiteral("099号"));

    // Not modified: cancelled, nothing written.
    t->Edit();
    t->First();
    EXPECT_EQ(cursorState(*t), "browse 1 B-");

    // An insert nobody typed into is dropped by the move.
    t->Next();
    t->Insert();
    EXPECT_EQ(cursorState(*t), "insert 2 --");
    // The unposted record counts while it is pending: 4 stored and 1 new. It is gone from the
    // count once Last has dropped it.
    EXPECT_EQ(t->RecordCount(), 5);
    t->Last();
    EXPECT_EQ(t->RecordCount(), 4);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from tab_id_name")), QStringLiteral("4"));

    // A typed insert is posted by the move, and by Refresh.
    t->Append();
    t->SetFieldValue(QStringLiteral("produ_id"), QStringLiteral("201801010001"));
    t->First();
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from tab_id_name")), QStringLiteral("5"));
    t->setRecNo(2);
    t->Edit();
    t->SetFieldValue(QStringLiteral("ABC"), QStringLiteral("C"));
    // Refresh posts the change before reading again; reading first would lose it. The cursor stays
    // on the same record number.
    t->Refresh();
    EXPECT_EQ(t->State(), DataSetState::Browse);
    EXPECT_EQ(t->RecNo(), 2);
    EXPECT_EQ(scalar(QStringLiteral("select abc from tab_id_name where produ_id = '201701020002'")),
              QStringLiteral("C"));
    // The appended record stays last in key order after a refresh.
    t->Last();
    EXPECT_EQ(t->FieldText(QStringLiteral("produ_id")), QStringLiteral("201801010001"));
}

TEST_P(TableTest, InsertAtTheCurrentPositionAndCancel)
{
    auto c = connect();
    auto t = table(*c, "tab_id_name");
    t->Open();
    t->setRecNo(3);
    t->Insert();
    // The new record takes position 3 and pushes the old third one down. Cancel removes it, so
    // record 3 is again the one it was.
    EXPECT_EQ(cursorState(*t), "insert 3 --");
    EXPECT_TRUE(t->FieldText(QStringLiteral("produ_id")).isEmpty());
    t->SetFieldValue(QStringLiteral("produ_id"), QStringLiteral("x"));
    t->Cancel();
    EXPECT_EQ(cursorState(*t), "browse 3 --");
    EXPECT_EQ(t->FieldText(QStringLiteral("produ_id")), QStringLiteral("201701020003"));
    t->Append();
    // Append had put the cursor on a fifth record. Delete drops that pending record only and
    // returns to record 3, where Append was called; no stored record is removed.
    t->Delete();  // cancels the insert
    EXPECT_EQ(cursorState(*t), "browse 3 --");
    EXPECT_EQ(t->RecordCount(), 4);
}

TEST_P(TableTest, AutoEditInsertsIntoAnEmptyTable)
{
    exec(QStringLiteral("delete from tab_cust_info"));
    auto c = connect();
    auto t = table(*c, "tab_cust_info", "ADOTable3");
    t->Open();
    storage::TDataSource source;
    source.setDataSet(t.get());
    // With no record to edit, a request to edit becomes an insert, so a user can start typing in
    // an empty table.
    ASSERT_TRUE(source.RequestEdit());
    EXPECT_EQ(cursorState(*t), "insert 1 --");
    t->SetFieldValue(QStringLiteral("add"), QStringLiteral("地址"));
    t->Post();
    // Posting does not set the flags again, so the only record shows neither of them here,
    // although opening the table on it would set the first.
    EXPECT_EQ(cursorState(*t), "browse 1 --");
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from tab_cust_info where \"add\" = '地址'")), QStringLiteral("1"));
    // A field nobody assigned is stored as null, not as an empty text.
    EXPECT_EQ(scalar(QStringLiteral("select cust_name from tab_cust_info")), QStringLiteral("<null>"));
    // The new row's key came back: it can be changed and deleted at once.
    t->Edit();
    t->SetFieldValue(QStringLiteral("cust_name"), QStringLiteral("新客户"));
    t->Post();
    EXPECT_EQ(scalar(QStringLiteral("select cust_name from tab_cust_info")), QStringLiteral("新客户"));
    t->Delete();
    EXPECT_EQ(cursorState(*t), "browse 0 BE");
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from tab_cust_info")), QStringLiteral("0"));
}

TEST_P(TableTest, DeleteRemovesTheCurrentRecord)
{
    auto c = connect();
    auto t = table(*c, "tab_id_name");
    t->Open();
    t->Last();
    t->Delete();
    EXPECT_EQ(t->RecordCount(), 3);
    // There is no record after the deleted one, so the cursor falls back to the new last record,
    // from 4 to 3.
    EXPECT_EQ(t->RecNo(), 3);
    EXPECT_EQ(t->FieldText(QStringLiteral("produ_id")), QStringLiteral("201701020003"));
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from tab_id_name")), QStringLiteral("3"));
}

// Two users on the same record: the second writer is refused, nothing of the
// first is overwritten, and the second keeps its values in edit state.
TEST_P(TableTest, OptimisticLockingBetweenTwoConnections)
{
    auto ca = connect();
    auto cb = connect();
    auto a = table(*ca, "tab_id_name");
    auto b = table(*cb, "tab_id_name");
    // Both tables read the record before either writes. Table a therefore still holds the old
    // tow_name as its original value when b's change is stored, and that difference is what its
    // post must notice.
    a->Open();
    b->Open();

    b->Edit();
    b->SetFieldValue(QStringLiteral("tow_name"), QStringLiteral("B改"));
    b->Post();

    a->Edit();
    a->SetFieldValue(QStringLiteral("tow_name"), QStringLiteral("A改"));
    try {
        a->Post();
        ADD_FAILURE() << "overwrote another user's change";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("changed or deleted by another user"), std::string::npos) << e.what();
    }
    EXPECT_EQ(a->State(), DataSetState::Edit);
    EXPECT_EQ(a->FieldText(QStringLiteral("tow_name")), QStringLiteral("A改"));
    EXPECT_EQ(scalar(QStringLiteral("select tow_name from tab_id_name where produ_id = '201701020001'")),
              QStringLiteral("B改"));
    // A move cannot settle it either, and stays put.
    EXPECT_THROW(a->Next(), EDatabaseError);
    // The move posts first, and the post fails, so the cursor does not leave the record and the
    // typed value is still there.
    EXPECT_EQ(cursorState(*a), "edit 1 B-");

    // Cancel has to come before Refresh, which would try to post the pending change and be refused
    // again. After the refresh the original values are b's, so the same edit now goes through.
    a->Cancel();
    a->Refresh();
    EXPECT_EQ(a->FieldText(QStringLiteral("tow_name")), QStringLiteral("B改"));
    a->Edit();
    a->SetFieldValue(QStringLiteral("tow_name"), QStringLiteral("A改"));
    a->Post();
    EXPECT_EQ(scalar(QStringLiteral("select tow_name from tab_id_name where produ_id = '201701020001'")),
              QStringLiteral("A改"));

    // A record deleted by the other user cannot be changed or deleted again.
    b->setRecNo(2);
    b->Delete();
    // Table a was read before the deletion and still lists the record, so it can move there and
    // start an edit; the conflict only shows on writing.
    a->setRecNo(2);
    a->Edit();
    a->SetFieldValue(QStringLiteral("ABC"), QStringLiteral("C"));
    EXPECT_THROW(a->Post(), EDatabaseError);
    a->Cancel();
    EXPECT_THROW(a->Delete(), EDatabaseError);
    // The refused delete leaves the record in a's own list, which still counts 4 although the
    // database holds 3.
    EXPECT_EQ(a->RecordCount(), 4);
}

// The database refuses the row: the table keeps its state and the user's values.
TEST_P(TableTest, RefusedPostKeepsStateAndValues)
{
    auto c = connect();
    auto lines = table(*c, "tab_line_info", "ADOTable2");
    lines->Open();
    lines->Append();
    lines->SetFieldValue(QStringLiteral("line_name"), QStringLiteral("无编号线"));
    try {
        lines->Post();  // line_id is NOT NULL
        ADD_FAILURE() << "posted a row without line_id";
    } catch (const EDatabaseError& e) {
        // Each engine words this in its own way and case, so only the word "null" is looked for,
        // in lower case.
        EXPECT_NE(QString::fromUtf8(e.what()).toLower().indexOf(QLatin1String("null")), -1) << e.what();
    }
    EXPECT_EQ(lines->State(), DataSetState::Insert);
    EXPECT_EQ(lines->FieldText(QStringLiteral("line_name")), QStringLiteral("无编号线"));
    // Only the missing value is supplied. The name typed before the refusal must still be there,
    // or the row stored below would lack it.
    lines->SetFieldValue(QStringLiteral("line_id"), QStringLiteral("L99"));
    lines->Post();
    EXPECT_EQ(scalar(QStringLiteral("select line_name from tab_line_info where line_id = 'L99'")),
              QStringLiteral("无编号线"));

    // SQLite does not enforce the length in varchar(1), so only PostgreSQL refuses the two
    // letters.
    if (GetParam() == Engine::Postgres) {
        auto devices = table(*c, "tab_id_name");
        devices->Open();
        devices->Edit();
        devices->SetFieldValue(QStringLiteral("ABC"), QStringLiteral("AB"));  // varchar(1)
        try {
            devices->Post();
            ADD_FAILURE() << "posted a value too long";
        } catch (const EDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find("too long"), std::string::npos) << e.what();
        }
        EXPECT_EQ(devices->State(), DataSetState::Edit);
        EXPECT_EQ(devices->FieldText(QStringLiteral("ABC")), QStringLiteral("AB"));
    }
}

TEST_P(TableTest, MissingTableFailsWithTheEnginesMessage)
{
    exec(QStringLiteral("drop table tab_cust_info"));
    auto c = connect();
    auto t = table(*c, "tab_cust_info", "ADOTable3");
    try {
        t->Open();
        ADD_FAILURE() << "opened a missing table";
    } catch (const EDatabaseError& e) {
        // Only the table's name is checked, since the rest of the message differs between the
        // engines.
        EXPECT_NE(std::string(e.what()).find("tab_cust_info"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(t->Active());
    EXPECT_EQ(t->RecordCount(), 0);
}

// A table without a key of its own is updated by its original values; a
// write that would touch two identical rows is refused and rolled back.
TEST_P(TableTest, TableWithoutKey)
{
    // An ordinary SQLite table has a hidden rowid that would serve as key, so it is created
    // without one. SQLite then demands a primary key; one over both columns leaves no separate key
    // column, but it also rules out identical rows.
    if (GetParam() == Engine::Sqlite)
        exec(QStringLiteral("create table nokey (a varchar(10), b integer, primary key (a, b)) "
                            "without rowid"));
    else
        exec(QStringLiteral("create table nokey (a varchar(10), b integer)"));
    exec(QStringLiteral("insert into nokey values ('x', 1), ('y', 2)"));
    // The second ('y', 2) makes two identical rows, which the primary key of the SQLite table
    // would not allow.
    if (GetParam() == Engine::Postgres)
        exec(QStringLiteral("insert into nokey values ('y', 2)"));
    auto c = connect();
    auto t = table(*c, "nokey");
    t->Open();
    EXPECT_EQ(t->Fields().size(), 2);
    t->Edit();
    t->SetFieldValue(QStringLiteral("a"), QStringLiteral("z"));
    t->Post();
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from nokey where a = 'z'")), QStringLiteral("1"));
    if (GetParam() == Engine::Postgres) {
        t->Next();
        t->Edit();
        // The original values ('y', 2) are all there is to find the row by, and they match two
        // rows. The post must refuse, and the count below shows that both still have b = 2.
        t->SetFieldValue(QStringLiteral("b"), 3);
        try {
            t->Post();
            ADD_FAILURE() << "updated two rows";
        } catch (const EDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find("nothing was written"), std::string::npos) << e.what();
        }
        EXPECT_EQ(scalar(QStringLiteral("select count(*) from nokey where b = 2")), QStringLiteral("2"));
        t->Cancel();
        // Delete finds its row in the same way and meets the same two, so it is refused too. The
        // three rows left are ('z', 1) and twice ('y', 2).
        EXPECT_THROW(t->Delete(), EDatabaseError);
        EXPECT_EQ(scalar(QStringLiteral("select count(*) from nokey")), QStringLiteral("3"));
    }
}

TEST_P(TableTest, ClosingDiscardsThePendingChange)
{
    auto c = connect();
    auto t = table(*c, "tab_cust_info", "ADOTable3");
    t->Open();
    t->Edit();
    t->SetFieldValue(QStringLiteral("cust_name"), QStringLiteral("丢弃"));
    // Closing differs from a move or a refresh: the changed record is dropped and not posted, and
    // no error is raised.
    t->Close();
    EXPECT_EQ(t->State(), DataSetState::Inactive);
    EXPECT_EQ(scalar(QStringLiteral("select cust_name from tab_cust_info")), QStringLiteral("示范供电公司"));
    t->Open();
    EXPECT_EQ(t->FieldText(QStringLiteral("cust_name")), QStringLiteral("示范供电公司"));
}

TEST_P(TableTest, ActivatingOnAClosedConnectionConnects)
{
    // Built by hand because connect() would return it already open. Here only the connection
    // string is set, and activating the table has to do the connecting.
    TADOConnection c;
    c.setConnectionString(storage::buildConnectionString(m_where));
    auto t = table(c, "tab_id_name");
    t->setActive(true);
    EXPECT_TRUE(c.Connected());
    EXPECT_EQ(t->RecordCount(), 4);
}

// The TEST_P bodies above are only patterns; they run once the suite is instantiated with its
// engines.
VELMORA_ON_EACH_ENGINE(TableTest);

}  // namespace
