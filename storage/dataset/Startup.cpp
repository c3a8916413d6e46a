/*
 * Connects to the database named in a text file and then opens the tables. They are tried even
 * after a failed connection, because linkdatebase reports that through notice instead of throwing.
 */
#include "Startup.h"

#include "AdoConnection.h"

namespace storage {

QString connectionFailedText()
{
    return QStringLiteral("数据库连接失败！请确认数据库位置！");
}

void linkdatebase(TADOConnection& connection, const QByteArray& databasePath,
                  const std::function<void(const QString&)>& notice)
{
    try {
        connection.Close();
        connection.setConnectionString(buildConnectionString(databasePathText(databasePath)));
        connection.Open();
    } catch (...) {
        connection.Close();
        notice(connectionFailedText());
    }
}

void formShow(TADOConnection& connection, QByteArray& databasePath, const QList<TDataSet*>& tables,
              const std::function<void(const QString&)>& notice, const QString& fileName)
{
    // Read into a local first, so databasePath keeps its old value when readTxt throws.
    QByteArray line;
    readTxt(fileName, line);
    databasePath = line;
    linkdatebase(connection, databasePath, notice);
    for (TDataSet* table : tables)
        table->Open();
}

}  // namespace storage
