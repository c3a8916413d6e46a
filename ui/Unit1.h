// The main window: one class whose members are the window's components, under
// the names the whole program uses, and whose methods are the event handlers.
//
// The methods are defined by page, each page's layout next to its handlers:
//   Unit1.cpp                 construction, the frame, the menu, navigation,
//                             exit, About, and wireEvents, which connects
//                             every handler of every page
//   startup/Unit1_startup.cpp createDataComponents, FormShow, readTxt, linkdatebase
//   download/Unit1_download.cpp  page 0: createDownloadPage, TabSheet1Show, Button1Click, ...
//   info/Unit1_info.cpp       page 1: createInfoPage, Button12Click, Button13Click, ...
//   query/Unit1_query.cpp     page 2: createQueryPage, TabSheet3Show, Button9Click, ...
#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <QString>

#include <functional>

class QAction;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace download {
class TComm;
class DownloadProtocol;
}  // namespace download
namespace storage {
class TADOConnection;
class TADOTable;
class TADOQuery;
class TDataSource;
class TDataSet;
}  // namespace storage
namespace ui {
class TTabSheet;
class TDBGrid;
class TDBEdit;
class TDBText;
class TDBLookupComboBox;
class TDBRadioGroup;
class TDBNavigator;
class TDateTimePicker;
class TEditComboBox;
class TRecordGrid;
class TSaveDialog;
}  // namespace ui

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // ---- frame and left column
    QLabel* Image1 = nullptr;
    QFrame* Bevel3 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
    QTabWidget* PC_main = nullptr;
    QFrame* Bevel2 = nullptr;

    // ---- menu
    QMenuBar* MainMenu1 = nullptr;
    QMenu* N2 = nullptr;
    QAction* N1 = nullptr;
    QAction* N3 = nullptr;
    QAction* N5 = nullptr;
    QAction* N6 = nullptr;
    QAction* N7 = nullptr;
    QMenu* N4 = nullptr;
    QAction* N8 = nullptr;
    QAction* N9 = nullptr;

    // ---- page 0: download
    ui::TTabSheet* TabSheet1 = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* Label2 = nullptr;
    QComboBox* CB_comm = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button6 = nullptr;
    QPushButton* Button7 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;

    // ---- page 1: information entry
    ui::TTabSheet* TabSheet2 = nullptr;
    ui::TDBGrid* DBGrid1 = nullptr;
    QFrame* Panel2 = nullptr;
    QLabel* Label4 = nullptr;
    ui::TDBEdit* DBEdit3 = nullptr;
    QLabel* Label3 = nullptr;
    ui::TDBEdit* DBEdit1 = nullptr;
    QLabel* Label12 = nullptr;
    ui::TDBEdit* DBEdit4 = nullptr;
    QPushButton* Button12 = nullptr;
    QPushButton* Button13 = nullptr;
    QLabel* Image2 = nullptr;
    QFrame* Bevel4 = nullptr;
    QLabel* Label7 = nullptr;
    ui::TDBText* DBText2 = nullptr;
    QLabel* Label5 = nullptr;
    ui::TDBLookupComboBox* DBLookupComboBox1 = nullptr;
    QLabel* Label6 = nullptr;
    ui::TDBEdit* DBEdit2 = nullptr;
    ui::TDBRadioGroup* DBRadioGroup1 = nullptr;
    ui::TDBNavigator* DBNavigator1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QTableWidget* StringGrid1 = nullptr;
    QPushButton* Button10 = nullptr;
    QPushButton* Button11 = nullptr;

    // ---- page 2: query and export
    ui::TTabSheet* TabSheet3 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label8 = nullptr;
    ui::TDateTimePicker* DateTimePicker1 = nullptr;
    QLabel* Label9 = nullptr;
    ui::TDateTimePicker* DateTimePicker2 = nullptr;
    QLabel* Label10 = nullptr;
    ui::TEditComboBox* ComboBox1 = nullptr;
    QLabel* Label11 = nullptr;
    ui::TEditComboBox* ComboBox2 = nullptr;
    QPushButton* Button9 = nullptr;
    ui::TRecordGrid* DBGrid2 = nullptr;
    QPushButton* Button8 = nullptr;
    ui::TSaveDialog* SaveDialog1 = nullptr;

    // ---- components without a place on screen
    download::TComm* Comm1 = nullptr;
    storage::TADOConnection* ADOConnection1 = nullptr;
    storage::TADOTable* ADOTable1 = nullptr;
    storage::TADOTable* ADOTable2 = nullptr;
    storage::TADOTable* ADOTable3 = nullptr;
    storage::TADOTable* ADOTable5 = nullptr;
    storage::TADOQuery* ADOQuery1 = nullptr;
    storage::TADOQuery* ADOQuery2 = nullptr;
    storage::TDataSource* DataSource1 = nullptr;
    storage::TDataSource* DataSource2 = nullptr;
    storage::TDataSource* DataSource3 = nullptr;
    storage::TDataSource* DataSource4 = nullptr;
    storage::TDataSource* DataSource5 = nullptr;

    // ---- module-level values that live for the whole run
    QByteArray DatabasePath;  // first line of sys.txt, bytes as they stand
    QString LineFilter;
    QString TowerFilter;
    download::DownloadProtocol* Download = nullptr;  // owned; holds DownloadState

    // ---- handlers: frame, navigation, exit, About (Unit1.cpp)
    void Button2Click();
    void Button5Click();
    void Button3Click();
    void Button4Click();
    void N1Click();
    void N3Click();
    void N5Click();
    void N7Click();
    void N9Click();
    // Selects page k by the navigation rules; false when the switch was abandoned.
    bool selectPage(int k);

    // Runs a handler of `window` through the default error report, unless the
    // window is being destroyed. Every handler runs through it (see
    // wireEvents). Static, with the window as a QObject taken while it was
    // whole: nothing of TForm1 is touched before the check.
    static void runGuarded(QObject* window, const std::function<void()>& handler);

    // ---- start-up and the database components (startup/Unit1_startup.cpp)
    void createDataComponents();
    void FormShow();
    void readTxt(const QString& fileName, QByteArray& line);
    void linkdatebase();

    // ---- page 0 (download/Unit1_download.cpp)
    void createDownloadPage();
    void createDownloadComponents();
    void TabSheet1Show();
    void Button1Click();
    void Comm1ReceiveData(const QByteArray& chunk);

    // ---- page 1 (info/Unit1_info.cpp)
    void createInfoPage();
    void cust_infoedit();
    void cust_inforeadonly();
    void Button12Click();
    void Button13Click();

    // ---- page 2 (query/Unit1_query.cpp)
    void createQueryPage();
    void TabSheet3Show();
    void DateTimePicker1Change();
    void DateTimePicker2Exit();
    void ComboBox1Enter();
    void ComboBox1Change();
    void ComboBox2Enter();
    void ComboBox2Change();
    void Button9Click();
    void Button8Click();
    void get_combox_info(ui::TEditComboBox* box, storage::TADOQuery* query, const QString& table, const QString& field);
    void DBGridInFoToExcel(const QString& fileName, storage::TDataSource* source, ui::TRecordGrid* grid);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void createFrame();
    void createMenu();
    void wireEvents();
    void placeOnScreen();  // laid-out position, moved onto the screen where needed
    void exitProgram();  // ends the event loop once the running handler returns
    bool m_shownOnce = false;
};

extern TForm1* Form1;
