#include "picture/PictureInput.h"

#include "picture/PictureProtocol.h"

#include <algorithm>

PictureInput::PictureInput(const QByteArray& bytes) : buffer_(bytes), have_(bytes.size()), ended_(true)
{
    // A file in memory is held to the same limit as one read from the stream.
    if (bytes.size() > kLargestPictureFileBytes) {
        have_ = qsizetype(kLargestPictureFileBytes);
        tooLarge_ = true;
    }
}

PictureInput::PictureInput(QIODevice& stream) : stream_(&stream) {}

qsizetype PictureInput::fromStream(char* to, qsizetype n)
{
    qsizetype got = 0;
    // At the limit, even a read of nothing looks for one byte more.
    while (!ended_ && (got < n || streamed_ >= kLargestPictureFileBytes)) {
        const qint64 room = kLargestPictureFileBytes - streamed_;
        if (room <= 0) {
            // One byte more tells a file of exactly the limit from a larger one.
            char more = 0;
            tooLarge_ = stream_->read(&more, 1) > 0;
            ended_ = true;
            break;
        }
        // The end of the input: on Windows a pipe's closed end reads as an error, not as zero.
        // A file cut short by a real error fails to decode like any truncated file.
        const qint64 r = stream_->read(to + got, std::min<qint64>(n - got, room));
        if (r <= 0) {
            ended_ = true;
            break;
        }
        got += qsizetype(r);
        streamed_ += r;
    }
    return got;
}

QByteArrayView PictureInput::head(qsizetype n)
{
    if (have_ < n && stream_ && !ended_) {
        if (buffer_.size() < n)
            buffer_.resize(n);
        have_ += fromStream(buffer_.data() + have_, n - have_);
    }
    return QByteArrayView(buffer_.constData(), std::min(have_, n));
}

qsizetype PictureInput::read(char* to, qsizetype n)
{
    // Decoders ask for a few bytes at a time (a chunk's header, a marker): those come from a
    // buffer filled a large read at a time, and only large requests go to the stream directly.
    constexpr qsizetype kReadAhead = 256 * 1024;
    qsizetype got = 0;
    while (got < n) {
        if (handedOut_ == have_) {
            if (!stream_ || ended_)
                break;
            if (n - got >= kReadAhead)
                return got + fromStream(to + got, n - got);
            if (buffer_.size() < kReadAhead)
                buffer_.resize(kReadAhead);
            handedOut_ = 0;
            have_ = fromStream(buffer_.data(), kReadAhead);
            continue;
        }
        const qsizetype buffered = std::min(n - got, have_ - handedOut_);
        std::copy_n(buffer_.constData() + handedOut_, buffered, to + got);
        handedOut_ += buffered;
        got += buffered;
    }
    return got;
}

const QByteArray& PictureInput::all()
{
    Q_ASSERT(handedOut_ == 0);
    // Read straight into one buffer that doubles as it fills: every page of fresh memory costs a
    // fault, and a new piece buffer for each read would fault in the whole file a second time.
    while (stream_ && !ended_) {
        if (have_ == buffer_.size()) {
            const auto size = qsizetype(
                std::min<qint64>(std::max<qint64>(qint64(1) << 20, qint64(buffer_.size()) * 2), kLargestPictureFileBytes));
            // Exactly this much: a plain resize rounds a growing buffer up to the next power of
            // two, and 512 MiB would take 1 GiB, all the memory this process may have.
            buffer_.reserve(size);
            buffer_.resize(size);
        }
        have_ += fromStream(buffer_.data() + have_, buffer_.size() - have_);
    }
    // Resizing a shared buffer copies it, even to its own size.
    if (buffer_.size() != have_)
        buffer_.resize(have_);
    return buffer_;
}
