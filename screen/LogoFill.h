#pragma once

#include "elements/ScreenElement.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <functional>

// The database logo as the picture fill of its rectangle. The picture is decoded for the size the
// rectangle covers in device pixels; the file's bytes (the query's own buffer, shared, not
// copied) are kept so that the picture can be decoded again, once, when that size changes.
class LogoFill {
public:
    // Decodes picture bytes for a size in device pixels; throws on bytes that are no picture.
    using Decode = std::function<QImage(const QByteArray& bytes, QSize deviceSize)>;

    LogoFill(TRectangle& rect, Decode decode);

    // Shows the picture of `bytes`, or, for no bytes, fully transparent pixels at the size the
    // fill had.
    void load(const QByteArray& bytes, QSize deviceSize);
    // Whether a picture is shown that was decoded for another size than `deviceSize`.
    bool stale(QSize deviceSize) const;
    // Decodes the kept bytes again for `deviceSize`.
    void refresh(QSize deviceSize);

private:
    TRectangle& rect_;
    Decode decode_;
    QByteArray bytes_;
    QSize decodedFor_;
};
