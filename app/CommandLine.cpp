#include "app/CommandLine.h"

#include "core/StationError.h"
#include "data/StationSettings.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace {

const char* const kUsage =
    "Usage: NembrinScale [option]\n"
    "The operator screen of a NembrinScale weighing station. Without an option it starts full screen.\n"
    "\n"
    "Options:\n"
    "  --set-password  read the database password from standard input (not echoed) and keep it\n"
    "                  in the credential store of this user\n"
    "  --help          show this help\n"
    "  --version       show the version\n"
    "\n"
    "Settings: [Database] Alias, User_Name and optionally Driver in\n"
    "  %APPDATA%\\NembrinScale\\station.ini (Windows), ~/.config/NembrinScale/station.ini (elsewhere).\n"
    "A service may give the password as the file nembrinscale-db-password in $CREDENTIALS_DIRECTORY.\n";

// Turns terminal echo off for its lifetime, where standard input is a terminal.
class NoEcho {
public:
    NoEcho()
    {
#if defined(Q_OS_WIN)
        handle_ = GetStdHandle(STD_INPUT_HANDLE);
        active_ = GetConsoleMode(handle_, &saved_) && SetConsoleMode(handle_, saved_ & ~DWORD(ENABLE_ECHO_INPUT));
#else
        active_ = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0;
        if (active_) {
            termios quiet = saved_;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
#endif
    }
    ~NoEcho()
    {
        if (!active_)
            return;
#if defined(Q_OS_WIN)
        SetConsoleMode(handle_, saved_);
#else
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
#endif
        std::fputs("\n", stderr);
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

private:
    bool active_ = false;
#if defined(Q_OS_WIN)
    HANDLE handle_;
    DWORD saved_ = 0;
#else
    termios saved_{};
#endif
};

#if defined(Q_OS_WIN)
// The station is a GUI program: started from a command prompt it has no standard streams. The
// options then use the prompt's console; streams redirected to a file or a pipe stay as they are.
void useParentConsole()
{
    const auto missing = [](DWORD which) {
        const HANDLE h = GetStdHandle(which);
        return h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) == FILE_TYPE_UNKNOWN;
    };
    const bool in = missing(STD_INPUT_HANDLE), out = missing(STD_OUTPUT_HANDLE), err = missing(STD_ERROR_HANDLE);
    if (!(in || out || err) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (in)
        std::freopen("CONIN$", "r", stdin);
    if (out)
        std::freopen("CONOUT$", "w", stdout);
    if (err)
        std::freopen("CONOUT$", "w", stderr);
}
#endif

int setPassword()
{
    std::fputs("Database password: ", stderr);
    std::string line;
    {
        NoEcho quiet;
        std::getline(std::cin, line);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty()) {
        std::fputs("No password given; nothing was stored.\n", stderr);
        return 2;
    }
    storePassword(QString::fromUtf8(line.data(), qsizetype(line.size())));
    std::fill(line.begin(), line.end(), '\0');
    std::fputs("The database password is stored.\n", stderr);
    return 0;
}

} // namespace

std::optional<int> runCommandLine(int argc, char** argv)
{
    // Anything else is left alone: Qt reads its own options, and a launcher or shortcut that adds
    // an argument of its own must still get the station.
    if (argc != 2)
        return std::nullopt;
    const std::string_view option = argv[1];
#if defined(Q_OS_WIN)
    if (option == "--help" || option == "-h" || option == "--version" || option == "--set-password")
        useParentConsole();
#endif
    if (option == "--help" || option == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (option == "--version") {
        std::printf("NembrinScale %s\n", NEMBRIN_VERSION);
        return 0;
    }
    if (option != "--set-password")
        return std::nullopt;
    try {
        // The credential store needs an application object.
        QCoreApplication app(argc, argv);
        return setPassword();
    } catch (const StationError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
