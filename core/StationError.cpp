/*
 * Converts the message up front, so what() only returns a pointer.
 */
#include "core/StationError.h"

StationError::StationError(const QString& message, const QString& detail)
    : message_(message), detail_(detail), utf8_(message.toStdString()), stack_(CallStack::here())
{
}
