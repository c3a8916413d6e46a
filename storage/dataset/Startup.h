// Start-up: the first line of sys.txt, the connection built from it, and the
// tables opened in order. The window only plugs in its message box; every
// other failure is thrown for the default error report.
#pragma once

#include "DataSet.h"
#include "StartupFile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

namespace storage {

class TADOConnection;

// The box text shown when the connection fails.
QString connectionFailedText();

// Closes the connection, sets the connection string built from the path and
// connects. Any failure closes the connection and calls `notice` with
// "数据库连接失败！请确认数据库位置！"; returns normally either way.
void linkdatebase(TADOConnection& connection, const QByteArray& databasePath,
                  const std::function<void(const QString&)>& notice);

// The whole show-event sequence: read the first line of `fileName` into
// `databasePath`, link the database, open the tables in order. A failure of
// reading or of opening a table is thrown (EInOutError, EDatabaseError) and
// ends the sequence there; the tables opened before stay open.
void formShow(TADOConnection& connection, QByteArray& databasePath, const QList<TDataSet*>& tables,
              const std::function<void(const QString&)>& notice, const QString& fileName = QStringLiteral("sys.txt"));

}  // namespace storage
