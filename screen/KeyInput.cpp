#include "screen/KeyInput.h"

std::optional<KeyPress> translateKey(const QKeyEvent& e)
{
    KeyPress k;
    // Caps Lock is not a modifier here: only the Shift key itself counts.
    k.Shift = e.modifiers().testFlag(Qt::ShiftModifier);
    switch (e.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return std::nullopt;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        k.Key = vkReturn;
        return k;
    case Qt::Key_Escape:
        k.Key = vkEscape;
        return k;
    case Qt::Key_Backspace:
        k.Key = vkBack;
        return k;
    case Qt::Key_Delete:
        k.Key = vkDelete;
        return k;
    default:
        break;
    }
    const bool ctrlOrAlt = e.modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    const QString text = e.text();
    if (!ctrlOrAlt && text.size() == 1 && text[0].isPrint()) {
        k.KeyChar = text[0].unicode();
        return k;
    }
    // A letter or digit with Ctrl or Alt gives its virtual key code (the same as its upper-case
    // character), which no shortcut uses; other keys that type nothing give none.
    if ((e.key() >= Qt::Key_A && e.key() <= Qt::Key_Z) || (e.key() >= Qt::Key_0 && e.key() <= Qt::Key_9))
        k.Key = quint16(e.key());
    return k;
}
