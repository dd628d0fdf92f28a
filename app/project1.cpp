// Project1: the program's entry. Builds the one window, shows it and runs the
// event loop until the window is closed or Quit (Ctrl+Q) is chosen.

#include "unit1.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* usage_text = R"(Usage: sifterly [MAILBOX...]
Open the Sifterly window, which splits a mailbox into one file per message.
A MAILBOX given here goes into the source box as if chosen with Browse; several
are split as one collection, each into a folder of the target. A gzip,
bzip2, xz or zstd mailbox is decompressed on the way; of a tar or zip archive,
each mailbox inside is split.

  -h, --help     show this help and exit
  -V, --version  show the version and exit

Without a display, split from the command line: sifterly-split MAILBOX [TARGET_DIR]
)";

// --help and --version need no display, so they are answered before the
// toolkit starts. Returns the exit code, or -1 to go on.
int answer_without_window(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--")
            break;
        if (argument == "-h" || argument == "--help") {
            std::fputs(usage_text, stdout);
            return std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
        }
        if (argument == "-V" || argument == "--version") {
            std::fputs("sifterly " SIFTERLY_VERSION "\n", stdout);
            return std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
        }
    }
    return -1;
}

// While the toolkit starts, its messages are held back: when it cannot open
// a display it ends the process, and one line of ours says why instead of
// its abort. Once it has started, the held messages go out as usual.
QtMessageHandler toolkit_handler = nullptr;
QList<std::pair<QtMsgType, QString>>* held_messages = nullptr;

void hold_startup_message(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtFatalMsg) {
        held_messages->append({type, text});
        return;
    }
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display && *display) || (wayland && *wayland))
        std::fprintf(stderr, "sifterly: cannot open a window: the display \"%s\" does not answer; ",
                     display && *display ? display : wayland);
    else
        std::fputs(
            "sifterly: cannot open a window: no display is set (DISPLAY is empty or unset); ",
            stderr);
    std::fputs("split from the command line instead: sifterly-split MAILBOX [TARGET_DIR]\n",
               stderr);
    std::_Exit(EXIT_FAILURE);
}

bool complain(const char* problem, const QString& argument)
{
    std::fprintf(stderr, "sifterly: %s \"%s\"; see \"sifterly --help\"\n", problem,
                 argument.toLocal8Bit().constData());
    return false;
}

// The operands left once the toolkit took its own options: the mailboxes.
// Prints the problem and returns false for an unknown option.
bool read_operands(const QStringList& arguments, QStringList& mailboxes)
{
    bool options_ended = false;
    QStringList operands;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!options_ended && argument == QStringLiteral("--"))
            options_ended = true;
        else if (!options_ended && argument.size() > 1 && argument.startsWith(u'-'))
            return complain("unknown option", argument);
        else
            operands.append(argument);
    }
    mailboxes = operands;
    return true;
}

// A stop signal is written to a socket that the event loop watches, since
// nothing else may be done inside a signal handler.
int signal_socket[2] = {-1, -1};

extern "C" void forward_signal(int signal)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(signal_socket[1], &number, 1);
    errno = saved;
}

// SIGTERM and SIGHUP (a logout, a shutdown) and SIGINT stop the work at the
// next message boundary and end the program with 128 + the signal's number.
void watch_stop_signals(TForm1& form)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signal_socket) != 0) {
        std::perror("sifterly: cannot watch for stop signals");
        return;
    }
    auto* notifier = new QSocketNotifier(signal_socket[0], QSocketNotifier::Read, &form);
    QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form] {
        unsigned char number = 0;
        while (::read(signal_socket[0], &number, 1) == 1)
            form.stopForSignal(number);
    });
    struct sigaction action {};
    action.sa_handler = forward_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        // A signal ignored on entry stays ignored (nohup, a background job).
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    if (const int answered = answer_without_window(argc, argv); answered >= 0)
        return answered;

    QList<std::pair<QtMsgType, QString>> held;
    held_messages = &held;
    toolkit_handler = qInstallMessageHandler(hold_startup_message);
    QApplication application(argc, argv);
    qInstallMessageHandler(toolkit_handler);
    for (const auto& [type, text] : held)
        qt_message_output(type, QMessageLogContext(), text);

    QStringList mailboxes;
    if (!read_operands(QApplication::arguments(), mailboxes))
        return 2;

    TForm1 form;
    watch_stop_signals(form);
    form.show();
    if (!mailboxes.isEmpty())
        form.openSource(mailboxes);
    const int status = application.exec();
    return form.exitCode() != 0 ? form.exitCode() : status;
}
