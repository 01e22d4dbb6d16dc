#include "screen/LogoFill.h"

LogoFill::LogoFill(TRectangle& rect, StartDecoding start) : rect_(rect), start_(std::move(start)) {}

LogoFill::Expected::Expected(LogoFill& fill, QSize deviceSize) : fill_(fill)
{
    fill_.bytes_.clear();
    fill_.decodedFor_ = QSize();
    fill_.arriving_.reset();
    fill_.expectedFor_ = deviceSize;
}

LogoFill::Expected::~Expected()
{
    // Once load() took the decoding this ends nothing; after a failed query it ends the process.
    fill_.arriving_.reset();
    fill_.expectedFor_ = QSize();
}

void LogoFill::arrived(QByteArrayView piece)
{
    if (expectedFor_.isEmpty())
        return;
    if (!arriving_)
        arriving_ = start_(expectedFor_);
    arriving_->add(piece);
}

void LogoFill::load(const QByteArray& bytes, QSize deviceSize)
{
    std::unique_ptr<PictureDecoding> decoding = std::move(arriving_);
    const bool fedThese = decoding && expectedFor_ == deviceSize && decoding->added() == bytes.size();
    expectedFor_ = QSize();
    // A failed decode leaves no bytes behind, so that no later size change tries them again.
    bytes_.clear();
    decodedFor_ = QSize();
    if (bytes.isEmpty()) {
        rect_.setFillPicture(clearedPicture(rect_.fillPicture().size()));
        return;
    }
    if (!fedThese) {
        decoding = start_(deviceSize);
        decoding->add(bytes);
    }
    rect_.setFillPicture(decoding->finish());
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

QImage clearedPicture(QSize size)
{
    QImage image(size.isValid() ? size : QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}
