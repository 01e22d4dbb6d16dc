#pragma once

#include <optional>

// The options that do not start the station: --help, --version and --set-password (reads the
// database password from standard input without echo and puts it in the credential store).
// Returns the exit code when an option was handled, nothing when the station should start.
std::optional<int> runCommandLine(int argc, char** argv);
