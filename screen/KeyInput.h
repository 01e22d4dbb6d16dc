#pragma once

#include <QKeyEvent>
#include <optional>

// A key event as the screen's shortcuts see it: a virtual key code for keys that type nothing,
// or the typed character, and whether the Shift key itself is down.
struct KeyPress {
    quint16 Key = 0;
    char16_t KeyChar = 0;
    bool Shift = false;
};

constexpr quint16 vkBack = 8;
constexpr quint16 vkReturn = 13;
constexpr quint16 vkEscape = 27;
constexpr quint16 vkDelete = 46;

// Maps a Qt key event; nothing for keys that never reach the screen (Tab moves the focus).
std::optional<KeyPress> translateKey(const QKeyEvent& e);
