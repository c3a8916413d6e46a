// The program's entry: no arguments, no command line. Creates the window with
// page 0 active and runs the event loop; the window's first show runs the
// download page's show event, then the window's (sys.txt and the database),
// before anything is drawn. Ends with exit code 0.
#include "Application.h"
#include "Unit1.h"

int main(int argc, char** argv)
{
    ui::TApplication app(argc, argv);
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
