/*
 * Handles the command-line options that do their work and end the process instead of starting the
 * station. runCommandLine matches the option, connects the process to its parent's console before
 * anything is printed, and returns an exit code: 0 for success, 1 for a StationError while storing
 * the password, 2 for unusable input. An empty result tells the caller to start the station. The
 * --close-running option is tested first because it may carry a second argument; the others need
 * exactly one.
 */
#include "app/CommandLine.h"

#include "app/platform/CloseRequests.h"
#include "app/platform/Console.h"
#include "core/StationError.h"
#include "data/DatabasePassword.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

const char* const kUsage =
    "Usage: NembrinScale [option]\n"
    "The operator screen of a NembrinScale weighing station. Without an option it starts full screen.\n"
    "\n"
    "Options:\n"
    "  --set-password  read the database password from standard input (not echoed) and keep it\n"
    "                  in the credential store of this user\n"
    "  --close-running [SECONDS]\n"
    "                  ask every running station to close as Alt+F4 does and wait until none runs,\n"
    "                  at most SECONDS (30); exit code 1 when some still run (Windows, as an\n"
    "                  administrator, where the Restart Manager is turned off)\n"
    "  --help          show this help\n"
    "  --version       show the version\n"
    "\n"
    "Settings: [Database] Alias, User_Name and optionally Driver in\n"
    "  %APPDATA%\\NembrinScale\\station.ini (Windows), ~/.config/NembrinScale/station.ini (elsewhere).\n"
    "A service may give the password as the file nembrinscale-db-password in $CREDENTIALS_DIRECTORY.\n";

// Prompts on stderr, which keeps stdout free of the prompt. An empty line or end of input returns
// 2 before storePassword is reached, so a password stored earlier is not replaced.
int setPassword()
{
    std::fputs("Database password: ", stderr);
    std::string line = readLineUnechoed();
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
    if (argc >= 2 && argc <= 3 && std::string_view(argv[1]) == "--close-running") {
        useParentConsole();
        // atoi yields 0 for text without a leading number, so "--close-running abc" ends with code
        // 2 below, while "45s" counts as 45.
        const int seconds = argc == 3 ? std::atoi(argv[2]) : 30;
        if (seconds <= 0) {
            std::fputs("--close-running takes a number of seconds greater than 0\n", stderr);
            return 2;
        }
        return closeRunningStations(seconds);
    }
    // Anything else is left alone: Qt reads its own options, and a launcher or shortcut that adds
    // an argument of its own must still get the station.
    if (argc != 2)
        return std::nullopt;
    const std::string_view option = argv[1];
    if (option == "--help" || option == "-h" || option == "--version" || option == "--set-password")
        useParentConsole();
    if (option == "--help" || option == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (option == "--version") {
        std::printf("NembrinScale %s\n", NEMBRIN_VERSION);
        return 0;
    }
    // An unknown single argument has printed nothing and attached no console by this point.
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
