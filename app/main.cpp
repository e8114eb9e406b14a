// VosmikView: the desktop program of the core logger (usage() below).

#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QSettings>
#include <QTranslator>

#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include <fcntl.h>
#include <ibase.h>
#include <unistd.h>

#include "app/datafolderlock.h"
#include "app/mainwindow.h"
#include "measurement/startupcheck.h"
#include "app/stylesheets.h"
#include "app/version.h"
#include "database/database.h"
#include "params/settings_file.h"
#include "resources/resources.h"
#include "service/program_parts.h"

namespace {

void usage(FILE* out)
{
    std::fprintf(out,
                 "Usage: vosmikview [option]\n"
                 "The desktop program of the Vosmik core logger. Without an option it opens\n"
                 "its window; one program at a time may use a data folder.\n\n"
                 "  --create-database FILE  create an empty measurement database in FILE\n"
                 "                          (embedded engine) and exit; exits 0 when FILE\n"
                 "                          now holds a current database\n"
                 "  --check-core            used by ./run.sh --check: reports on standard\n"
                 "                          output when the database is attached and the\n"
                 "                          instrument's events arrive, then measures one\n"
                 "                          short core for every line on standard input\n"
                 "  --help                  show this text and exit\n"
                 "  --version               show the version and exit\n");
}

// The window system's own options (of QGuiApplication, QApplication and the
// X11 platform), which it takes out of the command line; written with one
// dash or two, those marked so also as "-option=value".
struct WindowSystemOption {
    const char* name;
    bool takesValue;
    bool joinedValue;
};
constexpr WindowSystemOption kWindowSystemOptions[] = {
    {"-platform", true, false},      {"-platformpluginpath", true, false}, {"-platformtheme", true, false},
    {"-plugin", true, false},        {"-qwindowgeometry", true, false},    {"-qwindowtitle", true, false},
    {"-qwindowicon", true, false},   {"-geometry", true, false},           {"-title", true, false},
    {"-icon", true, false},          {"-session", true, false},            {"-display", true, false},
    {"-name", true, false},          {"-visual", true, false},             {"-style", true, true},
    {"-stylesheet", true, true},     {"-qmljsdebugger", true, true},       {"-reverse", false, false},
    {"-testability", false, false},  {"-widgetcount", false, false},       {"-nograb", false, false},
    {"-dograb", false, false},
};

// How many arguments from `i` on are one of the window system's options
// with its value; 0 when args[i] is none of them.
qsizetype windowSystemOption(const QStringList& args, qsizetype i)
{
    QString arg = args.at(i);
    if (arg.startsWith(QLatin1String("--")))
        arg.remove(0, 1);
    for (const WindowSystemOption& option : kWindowSystemOptions) {
        const QLatin1String name(option.name);
        if (arg == name)
            return option.takesValue ? std::min<qsizetype>(2, args.size() - i) : 1;
        if (option.joinedValue && arg.startsWith(name + QLatin1Char('=')))
            return 1;
    }
    return 0;
}

// What is wrong with the command line, or empty when nothing is: the program
// knows only its listed options and takes no other argument. Checked twice:
// before the window system is loaded, passing over its options, and once it
// has taken them, on what it left.
QString commandLineFault(const QStringList& args, bool passWindowSystemOptions)
{
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg == QLatin1String("--create-database")) {
            ++i;   // its file name; without one it is refused below
            continue;
        }
        if (arg == QLatin1String(StartupCheck::kOption))
            continue;
        if (const qsizetype taken = passWindowSystemOptions ? windowSystemOption(args, i) : 0; taken > 0) {
            i += taken - 1;
            continue;
        }
        return arg.startsWith(QLatin1Char('-')) ? QStringLiteral("unknown option %1").arg(arg)
                                                : QStringLiteral("unexpected argument %1").arg(arg);
    }
    return {};
}

int refuseCommandLine(const QString& fault)
{
    std::fprintf(stderr, "vosmikview: %s\n\n", qPrintable(fault));
    usage(stderr);
    return 2;
}

int createDatabaseFile(const QString& path)
{
    Database db;
    db.setServerName(QString());
    db.setDatabaseName(path);
    db.setUserName(QStringLiteral("SYSDBA"));
    db.setPassword(Database::adminPassword());
    if (db.testDatabase() == 0)
        return 0;
    const int code = db.createDatabase();
    if (code != 0) {
        std::fprintf(stderr, "%s\n", qPrintable(Database::errorText(code)));
        return 1;
    }
    return 0;
}

// Says `message` on standard error and, started from a desktop launcher where
// there is no terminal to read, in a box too; not headless (the check and the
// tests) nor without a window system.
void tellOperator(const QString& message, bool box)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (!box || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        QMessageBox::warning(nullptr, QStringLiteral("VosmikView"), message);
}

// Something at a settings file's name that is no plain file (a fifo Qt would
// wait on for ever) is said and left alone, the settings of the run kept in
// `*runFolder` instead. The settings file is kept private (made so before Qt
// first writes it); one Qt could not read is said, and kept when Qt would
// write over it. Qt reads the files as the first settings object is made,
// and tells how the file read only to that object: before anything else
// reads the settings. False when the program cannot run (said).
bool checkSettingsFile(bool box, std::unique_ptr<QTemporaryDir>* runFolder)
{
    if (const QString message = keepSettingsOffWhatIsNoFile(runFolder); !message.isEmpty()) {
        tellOperator(message, box);
        if (!*runFolder)
            return false;
    }
    const QSettings settings;
    for (const QString& message : {keepSettingsPrivate(settings.fileName()), keepUnreadableSettings(settings)})
        if (!message.isEmpty())
            tellOperator(message, box);
    return true;
}

QPointer<MainWindow> g_window;
bool g_closeRequested = false;   // GUI thread only

// Ends the program the ordinary way: a dialog open before or over the main
// window (a login, an error box while the window is being built) is
// dismissed first, then the window closes; a window still being built
// closes as soon as it is there.
void closeTheOrdinaryWay()
{
    g_closeRequested = true;
    if (g_window && g_window->isVisible()) {
        // A running measurement is stopped, keeping what is stored, and every
        // open box's event loop ends with the window's.
        g_window->closeOnSignal();
        return;
    }
    for (int guard = 0; guard < 16; ++guard) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == g_window)
            break;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }
    if (g_window)
        g_window->close();
}

// Ctrl+C and SIGTERM before the database client takes them over: the handler
// only writes a byte to a pipe that the event loop watches.
int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

// Handles SIGINT and SIGTERM through the event loop from the start, so that
// they end the program the ordinary way also before a database is attached.
// A signal the program was started with ignored stays ignored.
std::unique_ptr<QSocketNotifier> watchTerminationSignals()
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {
        char buffer[16];
        while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        closeTheOrdinaryWay();
    });
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction old = {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(sig, &action, nullptr);
    }
    return notifier;
}

// The database client takes over Ctrl+C and SIGTERM once an embedded database
// is attached, and would only shut its engine down, leaving the program
// running with a dead database. Refuse that and close the main window the
// ordinary way instead: a running measurement stopped, events off,
// disconnect, settings written, database detached, and no dialog left
// waiting for a click.
int onEngineShutdownRequest(const int reason, const int, void*)
{
    if (reason != fb_shutrsn_signal)
        return 0;
    QMetaObject::invokeMethod(qApp, [] { closeTheOrdinaryWay(); }, Qt::QueuedConnection);
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    // Answered before any window system is needed.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("VosmikView %s\n", kVosmikViewVersion);
            return 0;
        }
    }
    QStringList given;
    for (int i = 0; i < argc; ++i)
        given << QString::fromLocal8Bit(argv[i]);
    const bool check = given.indexOf(QLatin1String(StartupCheck::kOption), 1) >= 0;
    if (const QString fault = commandLineFault(given, true); !fault.isEmpty())
        return refuseCommandLine(fault);
    // Creating a database needs no window: it works without a display, and
    // the window system's options are then passed over.
    const bool createOnly = given.indexOf(QLatin1String("--create-database"), 1) >= 0;
    const std::unique_ptr<QCoreApplication> app =
        createOnly ? std::make_unique<QCoreApplication>(argc, argv) : std::make_unique<QApplication>(argc, argv);
    // A window system option the platform in use does not take stays behind.
    const QStringList args = QCoreApplication::arguments();
    if (const QString fault = commandLineFault(args, createOnly); !fault.isEmpty())
        return refuseCommandLine(fault);
    QTranslator translator;
    if (translator.load(QStringLiteral("%1_%2").arg(QCoreApplication::applicationName(), QLocale::system().name())))
        QCoreApplication::installTranslator(&translator);
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrane"));
    QCoreApplication::setApplicationName(QStringLiteral("VosmikView"));
    // Before anything reads or writes the settings.
    std::unique_ptr<QTemporaryDir> runSettings;
    if (!checkSettingsFile(!createOnly && !check, &runSettings))
        return 1;

    const int create = int(args.indexOf(QStringLiteral("--create-database")));
    if (create >= 0) {
        if (create + 1 >= args.size()) {
            std::fprintf(stderr, "--create-database needs a file name\n");
            return 2;
        }
        return createDatabaseFile(args.at(create + 1));
    }

    // Before the instrument or the database is touched.
    DataFolderLock folderLock;
    const QString dataFolder = DataFolderLock::dataFolder();
    switch (folderLock.acquire(dataFolder)) {
    case DataFolderLock::Result::Held:
        break;
    case DataFolderLock::Result::Busy: {
        const QString pid = folderLock.detail();
        tellOperator(QStringLiteral("VosmikView is already running with the data folder %1%2.")
                         .arg(dataFolder, pid.isEmpty() ? QString() : QStringLiteral(" (process %1)").arg(pid)),
                     !check);
        return 1;
    }
    case DataFolderLock::Result::Unavailable:
        std::fprintf(stderr,
                     "vosmikview: the data folder %s cannot be locked (%s): a second program on it is not "
                     "refused.\n",
                     qPrintable(dataFolder), qPrintable(folderLock.detail()));
        break;
    }

    vvInitResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/app.xpm")));
    Stylesheets stylesheets;
    stylesheets.setStylesheets(-1);
    const auto signalWatch = watchTerminationSignals();
    // Registered before the window attaches its database; a request that comes
    // before the event loop runs is handled as soon as an event loop runs,
    // the window's or a dialog's while the window is being built.
    ISC_STATUS_ARRAY status;
    fb_shutdown_callback(status, onEngineShutdownRequest, fb_shut_confirmation, nullptr);
    registerProgramParts();
    // Without the device library the program cannot run (the seeker says why).
    std::unique_ptr<MainWindow> window;
    try {
        window = std::make_unique<MainWindow>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    g_window = window.get();
    if (g_closeRequested) {
        // Asked to end while the window was being built.
        window->close();
        window.reset();
        return 0;
    }
    window->show();
    if (check)
        new StartupCheck(window.get());   // owned by the window
    const int code = app->exec();
    window.reset();
    return code;
}
