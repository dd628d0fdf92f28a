// Project1: the program's entry. Builds the one window, shows it and runs the
// event loop until the window is closed or Quit (Ctrl+Q) is chosen.

#include "unit1.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    TForm1 form;
    form.show();
    return application.exec();
}
