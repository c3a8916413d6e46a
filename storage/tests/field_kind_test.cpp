// The kind of a column by its declared type, which the table and the query
// components both read on SQLite: one answer for both.
#include "AdoConnection.h"
#include "AdoQuery.h"
#include "AdoTable.h"
#include "TestSupport.h"

#include <QSqlDatabase>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using storage::FieldKind;

// The size is the first number in the brackets, so NUMERIC(10,2) expects 10 and leaves its scale
// of 2 out. A declaration without brackets expects 0, which is also what timestamp(0) gives.
struct DeclaredCase {
    const char* declared;
    FieldKind kind;
    int size;
};

TEST(DeclaredType, KindAndSizeOfEveryDeclarationTheSchemasUse)
{
    const DeclaredCase cases[] = {
        {"varchar(20)", FieldKind::Text, 20},
        {"VARCHAR ( 50 )", FieldKind::Text, 50},
        {"character varying(100)", FieldKind::Text, 100},
        {"TEXT", FieldKind::Text, 0},
        {"CLOB", FieldKind::Text, 0},
        {"integer", FieldKind::Integer, 0},
        {"BIGINT", FieldKind::Integer, 0},
        {"REAL", FieldKind::Real, 0},
        {"double precision", FieldKind::Real, 0},
        {"FLOAT", FieldKind::Real, 0},
        {"NUMERIC(10,2)", FieldKind::Real, 10},
        {"NUMBER", FieldKind::Real, 0},
        {"number(8,3)", FieldKind::Real, 8},
        {"DECIMAL", FieldKind::Real, 0},
        {"datetime", FieldKind::DateTime, 0},
        {"timestamp(0)", FieldKind::DateTime, 0},
        {"DATE", FieldKind::DateTime, 0},
        {"BLOB", FieldKind::Other, 0},
        {"", FieldKind::Other, 0},
    };
    // The checks are EXPECT and not ASSERT, so one wrong row does not hide the rows after it; the
    // trace names the declaration that failed.
    for (const DeclaredCase& c : cases) {
        SCOPED_TRACE(c.declared);
        const QString declared = QString::fromLatin1(c.declared);
        EXPECT_EQ(storage::fieldKindOfDeclared(declared), c.kind);
        EXPECT_EQ(storage::sizeOfDeclared(declared), c.size);
    }
}

// A column declared NUMBER was a real number to the table and "other" to
// the query; both now read it as a real number, and every other column alike.
TEST(DeclaredType, TableAndQueryAgreeOnEveryColumn)
{
    storage::testing::ensureApp();
    // Declared ahead of the connection, the table and the query, so it is destroyed after them and
    // the file is no longer in use when the directory is removed.
    QTemporaryDir dir{storage::testing::scratchTemplate()};
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("kinds.db"));
    // The table has eight columns with id. The select below leaves id out, and the table component
    // must leave it out too, since both lists are expected to hold the same seven names.
    storage::testing::execOn(
        path,
        {QStringLiteral("create table kinds (id integer primary key, amount NUMBER(8,2), price numeric, "
                        "weight double, name varchar(12), taken datetime, count integer, raw blob)")});

    storage::TADOConnection connection;
    connection.setConnectionString(storage::buildConnectionString(path));
    connection.Open();
    storage::TADOTable table;
    table.setConnection(&connection);
    table.setTableName(QStringLiteral("kinds"));
    table.Open();
    storage::TADOQuery query;
    query.setConnection(&connection);
    query.setSQL(QStringLiteral("select amount, price, weight, name, taken, count, raw from kinds"));
    query.Open();

    const QList<storage::FieldDef> fromTable = table.Fields();
    const QList<storage::FieldDef> fromQuery = query.Fields();
    // Fatal checks, because the loop below indexes both lists up to 6.
    ASSERT_EQ(fromTable.size(), 7);
    ASSERT_EQ(fromQuery.size(), 7);
    // In the order of the select: amount, price, weight, name, taken, count, raw.
    const FieldKind want[] = {FieldKind::Real,     FieldKind::Real,    FieldKind::Real, FieldKind::Text,
                              FieldKind::DateTime, FieldKind::Integer, FieldKind::Other};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(fromTable[i].name.toStdString());
        EXPECT_EQ(fromTable[i].name, fromQuery[i].name);
        EXPECT_EQ(fromTable[i].kind, want[i]);
        EXPECT_EQ(fromQuery[i].kind, want[i]);
    }
    // Names are found whatever their case. The count starts at the first field listed, so amount
    // is 0 and not 1, and a column that was not selected gives -1.
    EXPECT_EQ(table.FieldIndex(QStringLiteral("AMOUNT")), 0);
    EXPECT_EQ(query.FieldIndex(QStringLiteral("Taken")), 4);
    EXPECT_EQ(query.FieldIndex(QStringLiteral("id")), -1);
}

}  // namespace
