#include "data/picture/AreaScaler.h"

#include <algorithm>

// Coordinates are scaled so that every length is whole: a source pixel is `output` units wide and
// an output pixel `source` units, on each axis. A source pixel then overlaps at most two output
// pixels, and an output pixel's weights add up to `source` horizontally and vertically.

AreaScaler::AreaScaler(QSize source, QSize output, QImage::Format format)
    : source_(source), output_(output), image_(output, format),
      column_(size_t(source.width())), columnShare_(size_t(source.width())),
      rowSums_(size_t(output.width() + 1) * 4), current_(size_t(output.width()) * 4),
      next_(size_t(output.width()) * 4)
{
    const uint64_t w = uint64_t(source.width()), W = uint64_t(output.width());
    for (uint64_t i = 0; i < w; ++i) {
        const uint64_t start = i * W, column = start / w;
        column_[i] = uint32_t(column);
        columnShare_[i] = uint32_t(std::min((column + 1) * w, start + W) - start);
    }
}

void AreaScaler::addRow(const uchar* row)
{
    if (sourceRow_ >= source_.height())
        return;
    // Across: each source pixel splits between its output column and the next.
    std::fill(rowSums_.begin(), rowSums_.end(), 0);
    const uint32_t W = uint32_t(output_.width());
    for (int i = 0; i < source_.width(); ++i, row += 4) {
        uint32_t* sums = &rowSums_[size_t(column_[size_t(i)]) * 4];
        const uint32_t here = columnShare_[size_t(i)], there = W - here;
        for (int c = 0; c < 4; ++c) {
            sums[c] += row[c] * here;
            sums[c + 4] += row[c] * there;
        }
    }
    // Down: the same split between the output row in progress and the next.
    const uint64_t h = uint64_t(source_.height()), H = uint64_t(output_.height());
    const uint64_t start = uint64_t(sourceRow_) * H;
    const uint64_t here = std::min((uint64_t(outputRow_) + 1) * h, start + H) - start, there = H - here;
    for (size_t k = 0; k < current_.size(); ++k) {
        current_[k] += uint64_t(rowSums_[k]) * here;
        next_[k] += uint64_t(rowSums_[k]) * there;
    }
    ++sourceRow_;
    // The output row is complete when the source has reached its lower edge.
    if (uint64_t(sourceRow_) * H >= (uint64_t(outputRow_) + 1) * h) {
        emitRow(current_);
        std::swap(current_, next_);
        std::fill(next_.begin(), next_.end(), 0);
    }
}

void AreaScaler::emitRow(const std::vector<uint64_t>& sums)
{
    if (outputRow_ >= output_.height())
        return;
    const uint64_t total = uint64_t(source_.width()) * uint64_t(source_.height());
    uchar* out = image_.scanLine(outputRow_++);
    for (size_t k = 0; k < sums.size(); ++k)
        out[k] = uchar((sums[k] + total / 2) / total);
}

QImage AreaScaler::take()
{
    if (outputRow_ < output_.height())
        return {};
    return std::move(image_);
}

QImage reduceImage(const QImage& image, QSize output)
{
    if (image.isNull())
        return {};
    AreaScaler scaler(image.size(), output, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        // A view of the row (no copy), converted on its own.
        QImage row(image.constScanLine(y), image.width(), 1, image.bytesPerLine(), image.format());
        if (image.colorCount() > 0)
            row.setColorTable(image.colorTable());
        const QImage converted = row.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (converted.isNull())
            return {};
        scaler.addRow(converted.constBits());
    }
    return scaler.take();
}
