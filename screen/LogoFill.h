#pragma once

#include "elements/ScreenElement.h"
#include "picture/client/PictureDecoding.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <functional>
#include <memory>

// The database logo as the picture fill of its rectangle. The picture is decoded for the size the
// rectangle covers in device pixels: while the query still reads it where it can, and again, once,
// from the file's bytes (the query's own buffer, shared, not copied) when that size changes.
class LogoFill {
public:
    // Starts a decoding for a size in device pixels; tests count them.
    using StartDecoding = std::function<std::unique_ptr<PictureDecoding>(QSize deviceSize)>;

    LogoFill(TRectangle& rect, StartDecoding start);

    // The query is about to read the picture for a fill of `deviceSize`: its pieces, as they arrive,
    // go to a decoding started at the first of them. Ends with load(), or with the scope when
    // the query fails. The bytes of the picture shown so far are let go first, so that a large
    // logo is never held twice while its new copy arrives; the picture itself stays on screen.
    class Expected {
    public:
        Expected(LogoFill& fill, QSize deviceSize);
        ~Expected();
        Expected(const Expected&) = delete;
        Expected& operator=(const Expected&) = delete;

    private:
        LogoFill& fill_;
    };
    // A piece of the picture the query is reading.
    void arrived(QByteArrayView piece);

    // Shows the picture of `bytes`, or, for no bytes, fully transparent pixels at the size the
    // fill had. A decoding that was fed exactly these bytes for this size is finished instead of
    // starting another.
    void load(const QByteArray& bytes, QSize deviceSize);
    // Whether a picture is shown that was decoded for another size than `deviceSize`.
    bool stale(QSize deviceSize) const;
    // Decodes the kept bytes again for `deviceSize`.
    void refresh(QSize deviceSize);

private:
    TRectangle& rect_;
    StartDecoding start_;
    QByteArray bytes_;
    QSize decodedFor_;
    // While the query reads: the size it is read for, and the decoding once a piece came.
    QSize expectedFor_;
    std::unique_ptr<PictureDecoding> arriving_;
};

// The picture that replaces a fill when the database has no picture: fully transparent pixels
// at the picture's previous size.
QImage clearedPicture(QSize size);
