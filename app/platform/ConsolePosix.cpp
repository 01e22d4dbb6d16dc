/*
 * Reads one line from standard input with the terminal's echo off meanwhile, then puts the saved
 * settings back.
 */
#include "app/platform/Console.h"

#include <cstdio>
#include <iostream>
#include <termios.h>
#include <unistd.h>

std::string readLineUnechoed()
{
    termios saved{};
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH also discards what was typed but not yet read.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The typed line end was not echoed either.
        std::fputs("\n", stderr);
    }
    // Input with Windows line ends leaves a carriage return after getline.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

void useParentConsole() {}
