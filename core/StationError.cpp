#include "core/StationError.h"

StationError::StationError(const QString& message)
    : message_(message), utf8_(message.toStdString()), stack_(CallStack::here())
{
}
