// The program's entry: no arguments, no command line. Creates the window with
// page 0 active and runs the event loop; the window's first show runs the
// download page's show event, then the window's (sys.txt and the database),
// before anything is drawn. Ends with exit code 0.
//
// One hidden use, for the launcher only: "Project1 --launcher-failure TEXT"
// shows TEXT in a message box, makes no window, and ends with exit code 1.
// The launcher shows so that a first start from the menu failed (no working
// folder, no database made), where nobody reads its standard error.
#include "Application.h"
#include "Unit1.h"

#include <QMessageBox>
#include <cstring>

int main(int argc, char** argv)
{
    ui::TApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--launcher-failure") == 0) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Velmora 无法启动"), QString::fromLocal8Bit(argv[2]),
                        QMessageBox::Ok);
        box.exec();
        return 1;
    }
    Form1 = new TForm1;
    Form1->show();
    app.exec();
    // Closing discards what was not posted; a bound field that loses the focus
    // while the window goes away must not raise a box now.
    app.setEnding(true);
    delete Form1;
    Form1 = nullptr;
    return 0;
}
