// A stand-in window for the end-to-end run: two boxes and the real Browse
// commands with the real dialogs. Runs one command, then prints the log lines,
// the re-tests of the source box and both boxes on stdout, and exits.
#include "chooser.h"

#include <QApplication>
#include <QLineEdit>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 2 || (args[1] != "source" && args[1] != "target")) {
        QTextStream(stderr) << "usage: chooser_probe source|target\n";
        return 2;
    }

    QWidget window;
    window.setWindowTitle("Chooser probe");
    auto* layout = new QVBoxLayout(&window);
    auto* source = new QLineEdit(&window);
    auto* target = new QLineEdit(&window);
    layout->addWidget(source);
    layout->addWidget(target);
    window.resize(480, 80);
    window.show();

    QTextStream out(stdout);
    const chooser::BrowseView view{
        source,
        target,
        [&out](const QString& line) { out << "log: " << line << '\n'; },
        [&out] { out << "sourceChanged\n"; },
    };
    chooser::OpenDialog dialog(&window);

    QTimer::singleShot(0, &window, [&] {
        if (args[1] == "source")
            chooser::browseSource(dialog, view);
        else
            chooser::browseTarget(view, &window);
        out << "source: " << source->text() << "\ntarget: " << target->text() << '\n';
        out.flush();
        QApplication::quit();
    });
    return QApplication::exec();
}
