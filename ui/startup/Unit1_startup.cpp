// Start-up and the database components: the window only creates them and
// plugs its message box into the start-up sequence of storage/.
#include "Unit1.h"

#include "AdoConnection.h"
#include "AdoTable.h"
#include "DataSet.h"
#include "Dialogs.h"
#include "Startup.h"

void TForm1::createDataComponents()
{
    ADOConnection1 = new storage::TADOConnection(this);
    ADOConnection1->setObjectName(QStringLiteral("ADOConnection1"));

    auto table = [this](const char* name, const char* tableName) {
        auto* t = new storage::TADOTable(this);
        t->setObjectName(QString::fromLatin1(name));
        t->setConnection(ADOConnection1);
        t->setTableName(QString::fromLatin1(tableName));
        return t;
    };
    ADOTable1 = table("ADOTable1", "tab_id_name");
    ADOTable2 = table("ADOTable2", "tab_line_info");
    ADOTable3 = table("ADOTable3", "tab_cust_info");
    ADOTable5 = table("ADOTable5", "tab_line_info");

    auto source = [this](const char* name, storage::TDataSet* dataSet) {
        auto* s = new storage::TDataSource(this);
        s->setObjectName(QString::fromLatin1(name));
        if (dataSet)
            s->setDataSet(dataSet);
        return s;
    };
    DataSource1 = source("DataSource1", ADOTable1);
    DataSource2 = source("DataSource2", ADOTable2);
    DataSource3 = source("DataSource3", ADOTable3);
    DataSource4 = source("DataSource4", nullptr);  // ADOQuery2, set by the query page
    DataSource5 = source("DataSource5", ADOTable5);
}

namespace {

// The connection-failure box: caption "提示", no icon.
void connectionNotice(const QString& text)
{
    ui::messageBox(text, QStringLiteral("提示"), ui::MsgIcon::None);
}

}  // namespace

// Reads sys.txt, links the database and opens ADOTable1, 2, 3 and 5 in this
// order; a failure other than the connection's own is thrown for the default
// error report and ends the sequence there.
void TForm1::FormShow()
{
    storage::formShow(*ADOConnection1, DatabasePath, {ADOTable1, ADOTable2, ADOTable3, ADOTable5}, connectionNotice);
}

void TForm1::readTxt(const QString& fileName, QByteArray& line)
{
    storage::readTxt(fileName, line);
}

void TForm1::linkdatebase()
{
    storage::linkdatebase(*ADOConnection1, DatabasePath, connectionNotice);
}
