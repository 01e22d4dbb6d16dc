#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

// What one start-up took, so that a site sees a database that grows slow before it fails: each
// step's time in milliseconds, and the logo it brought.
struct StartUpRecord {
    // The settings read and the connection made.
    qint64 connectMs = 0;
    // The query executed and the logo's bytes read (decoding starts with the first piece).
    qint64 queryMs = 0;
    // The wait for the decoding once the last byte was in.
    qint64 decodeMs = 0;
    // The whole start-up, fades included.
    qint64 totalMs = 0;
    // -1 when the database has no picture (no row, or NULL).
    qint64 logoBytes = -1;
    // "PNG", "JPEG", "GIF", "BMP", "TIFF", "JPEG XR", "ICO", "unknown", or "none".
    QString logoFormat;
};

// The format a picture's first bytes name; for the record, not for decoding.
QString logoFormatName(QByteArrayView bytes, bool present);
