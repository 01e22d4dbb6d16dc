#include "picture/AreaScaler.h"

#include <algorithm>

// Coordinates are scaled so that every length is whole: a source pixel is `output` units wide and
// an output pixel `source` units, on each axis. A source pixel then overlaps at most two output
// pixels, and an output pixel's weights add up to `source` horizontally and vertically.

AreaScaler::AreaScaler(QSize source, QSize output, Order order)
    : source_(source), output_(output), order_(order), image_(output),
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
    addPixels<4>(row);
}

void AreaScaler::addOpaqueRow(const uchar* row)
{
    addPixels<3>(row);
}

template <int Channels> void AreaScaler::addPixels(const uchar* row)
{
    if (sourceRow_ >= source_.height())
        return;
    // Across. Most source pixels lie wholly inside one output column and weigh `W` there: they
    // are only added up, and the sum weighed once. A pixel on a column's edge splits between
    // that column and the next.
    const uint32_t W = uint32_t(output_.width());
    uint32_t whole[4] = {}, carried[4] = {};
    uint32_t current = 0;
    const auto finish = [&](uint32_t column) {
        uint32_t* sums = &rowSums_[size_t(column) * 4];
        for (int c = 0; c < 4; ++c) {
            sums[c] = carried[c] + whole[c] * W;
            whole[c] = carried[c] = 0;
        }
    };
    for (int i = 0; i < source_.width(); ++i, row += Channels) {
        const uint32_t column = column_[size_t(i)], here = columnShare_[size_t(i)];
        if (column != current) {
            finish(current);
            current = column;
        }
        if (here == W) {
            for (int c = 0; c < Channels; ++c)
                whole[c] += row[c];
            continue;
        }
        for (int c = 0; c < Channels; ++c)
            carried[c] += row[c] * here;
        finish(column);
        current = column + 1;
        for (int c = 0; c < Channels; ++c)
            carried[c] = row[c] * (W - here);
    }
    finish(current);
    // Opaque: every output column's weights add up to the source's width.
    if constexpr (Channels == 3)
        for (size_t k = 3; k < current_.size(); k += 4)
            rowSums_[k] = 255 * uint32_t(source_.width());
    addDown();
}

void AreaScaler::addDown()
{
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
    const auto mean = [&](size_t k) { return uint32_t((sums[k] + total / 2) / total); };
    // The first and third byte are red and blue, or blue and red.
    const int red = order_ == Order::Rgba ? 0 : 2;
    uint32_t* out = image_.row(outputRow_++);
    for (size_t k = 0; k < sums.size(); k += 4)
        *out++ = mean(k + 3) << 24 | mean(k + size_t(red)) << 16 | mean(k + 1) << 8 | mean(k + size_t(2 - red));
}

Pixels AreaScaler::take()
{
    if (outputRow_ < output_.height())
        return {};
    return std::move(image_);
}
