#include "TableStructure.h"

#include "SqlText.h"

#include <QHash>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

namespace storage {

namespace {

// Columns the system reads or writes by name: an integer key with one of
// these names is data, not a surrogate, and stays among the fields.
bool usedByName(const QString& column)
{
    static const QStringList kNames{
        QStringLiteral("produ_id"), QStringLiteral("line_id"),   QStringLiteral("tow_name"),
        QStringLiteral("abc"),      QStringLiteral("line_name"), QStringLiteral("cust_name"),
        QStringLiteral("add"),      QStringLiteral("tel_num"),   QStringLiteral("charge_time"),
        QStringLiteral("bett_con"), QStringLiteral("take_date"),
    };
    return kNames.contains(column.toLower());
}

// A table name from code stands as it is when it is a plain identifier, so
// that both engines fold its case the way they fold their own names.
QString tableText(const QString& name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return plain.match(name).hasMatch() ? name : quoteIdentifier(name);
}

// Fields from the driver's record; the key column when it is a single
// integer primary key.
QString readPostgres(QSqlDatabase& db, const QSqlRecord& record, const QString& quotedTable, QList<FieldDef>& all)
{
    for (int i = 0; i < record.count(); ++i) {
        const QSqlField f = record.field(i);
        FieldDef def;
        def.name = f.name();
        def.kind = fieldKindOf(f.metaType());
        def.size = def.kind == FieldKind::Text && f.length() > 0 ? f.length() : 0;
        all << def;
    }
    QSqlQuery pk(db);
    pk.prepare(QStringLiteral("select a.attname, format_type(a.atttypid, a.atttypmod) from pg_index i "
                              "join pg_attribute a on a.attrelid = i.indrelid and a.attnum = any(i.indkey) "
                              "where i.indrelid = to_regclass(?) and i.indisprimary"));
    pk.addBindValue(quotedTable);
    if (!pk.exec())
        throw EDatabaseError(engineMessage(pk.lastError()));
    QStringList keys;
    QString keyType;
    while (pk.next()) {
        keys << pk.value(0).toString();
        keyType = pk.value(1).toString();
    }
    if (keys.size() == 1
        && (keyType == QLatin1String("integer") || keyType == QLatin1String("bigint")
            || keyType == QLatin1String("smallint")))
        return keys.first();
    return QString();
}

// Fields with the kinds of their declared types; the key column when it is
// an alias of the rowid, else the rowid itself in structure.keyExpr when the
// table has one.
QString readSqlite(QSqlDatabase& db, const QSqlRecord& record, const QString& tableName, TableStructure& structure,
                   QList<FieldDef>& all)
{
    QSqlQuery info(db);
    if (!info.exec(QStringLiteral("pragma table_info(%1)").arg(quoteIdentifier(tableName))))
        throw EDatabaseError(engineMessage(info.lastError()));
    QHash<QString, QString> declared;
    QStringList keys;
    QString keyType;
    while (info.next()) {
        const QString name = info.value(1).toString();
        declared.insert(name.toLower(), info.value(2).toString());
        if (info.value(5).toInt() > 0) {
            keys << name;
            keyType = info.value(2).toString();
        }
    }
    for (int i = 0; i < record.count(); ++i) {
        const QString type = declared.value(record.fieldName(i).toLower());
        FieldDef def;
        def.name = record.fieldName(i);
        def.kind = fieldKindOfDeclared(type);
        def.size = def.kind == FieldKind::Text ? sizeOfDeclared(type) : 0;
        all << def;
    }
    if (keys.size() == 1 && keyType.compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0)
        return keys.first();  // an alias of the rowid
    // Every ordinary table has a rowid; a view or a WITHOUT ROWID table has none.
    QSqlQuery rowid(db);
    if (rowid.exec(QStringLiteral("select rowid from %1 where 1 = 0").arg(structure.quotedTable)))
        structure.keyExpr = QStringLiteral("rowid");
    return QString();
}

}  // namespace

QString TableStructure::selectAll() const
{
    const QString columns = quotedFields.join(QLatin1String(", "));
    if (keyExpr.isEmpty())
        return QStringLiteral("select %1 from %2").arg(columns, quotedTable);
    return QStringLiteral("select %1%2%3 from %4 order by %1")
        .arg(keyExpr, columns.isEmpty() ? QString() : QStringLiteral(", "), columns, quotedTable);
}

TableStructure readTableStructure(QSqlDatabase& db, const QString& tableName)
{
    TableStructure s;
    s.postgres = engineOf(db) == Engine::Postgres;
    s.quotedTable = tableText(tableName);

    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("select * from %1 where 1 = 0").arg(s.quotedTable)))
        throw EDatabaseError(engineMessage(q.lastError()));
    const QSqlRecord record = q.record();

    QList<FieldDef> all;
    const QString keyColumn =
        s.postgres ? readPostgres(db, record, s.quotedTable, all) : readSqlite(db, record, tableName, s, all);
    if (!keyColumn.isEmpty())
        s.keyExpr = quoteIdentifier(keyColumn);
    for (const FieldDef& def : all) {
        if (!keyColumn.isEmpty() && def.name.compare(keyColumn, Qt::CaseInsensitive) == 0 && !usedByName(def.name))
            continue;  // the surrogate key
        s.fields << def;
        s.quotedFields << quoteIdentifier(def.name);
    }
    return s;
}

}  // namespace storage
