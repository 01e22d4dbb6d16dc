#include "screen/LogoFill.h"

#include "data/LogoPicture.h"

LogoFill::LogoFill(TRectangle& rect, Decode decode) : rect_(rect), decode_(std::move(decode)) {}

void LogoFill::load(const QByteArray& bytes, QSize deviceSize)
{
    // A failed decode leaves no bytes behind, so that no later size change tries them again.
    bytes_.clear();
    decodedFor_ = QSize();
    if (bytes.isEmpty()) {
        rect_.setFillPicture(clearedPicture(rect_.fillPicture().size()));
        return;
    }
    rect_.setFillPicture(decode_(bytes, deviceSize));
    bytes_ = bytes;
    decodedFor_ = deviceSize;
}

bool LogoFill::stale(QSize deviceSize) const
{
    return !bytes_.isEmpty() && !deviceSize.isEmpty() && deviceSize != decodedFor_;
}

void LogoFill::refresh(QSize deviceSize)
{
    // load() lets go of the member first: it gets a reference of its own to the same buffer.
    load(QByteArray(bytes_), deviceSize);
}
