#pragma once

#include <QByteArray>
#include <QtEndian>

// A little-endian number of the file at `at`, where the caller has checked it lies in the bytes.
template <class T> T little(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<T>(bytes.constData() + at);
}
