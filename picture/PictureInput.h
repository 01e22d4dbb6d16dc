#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>

// The picture file as the decoders read it: from memory, or from a stream (the decoding process's
// standard input) as they ask for it, so that a decoder that reads front to back decodes while
// the file still arrives and never holds it whole. Never more than kLargestPictureFileBytes is
// read: past that the file reads as ended and tooLarge() tells why.
class PictureInput {
public:
    // The whole file, shared, not copied.
    explicit PictureInput(const QByteArray& bytes);
    // The file as `stream` gives it; the stream must outlive the input.
    explicit PictureInput(QIODevice& stream);

    // The first `n` bytes, or all there are in a shorter file, to recognise the format by.
    QByteArrayView head(qsizetype n);
    // The next bytes into `to`, up to `n`; fewer only at the end of the file. Starts after what
    // head() looked at: the file is read once, front to back.
    qsizetype read(char* to, qsizetype n);
    // The whole file, for decoders that need to move around in it. Only instead of read().
    const QByteArray& all();
    // Whether the file went on past the largest one the decoders read.
    bool tooLarge() const { return tooLarge_; }

private:
    // Fills `to` from the stream up to `n` bytes; fewer only at its end (or past the limit).
    qsizetype fromStream(char* to, qsizetype n);

    QIODevice* stream_ = nullptr;
    // What was read ahead (head(), all(), read()) and, up to have_, not yet handed out by read().
    QByteArray buffer_;
    qsizetype have_ = 0;
    qsizetype handedOut_ = 0;
    qint64 streamed_ = 0;
    bool ended_ = false;
    bool tooLarge_ = false;
};
