#pragma once

#include <string>

// The command-line options' use of the terminal (a console on Windows).

// Reads one line from standard input, without echoing it where standard input is a terminal;
// the line end is no part of it.
std::string readLineUnechoed();

// The station is a GUI program on Windows: started from a command prompt it has no standard
// streams, so the options take over the prompt's console (streams redirected to a file or a
// pipe stay as they are). Elsewhere the streams are always there and this does nothing.
void useParentConsole();
