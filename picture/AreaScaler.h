#pragma once

#include "picture/Pixels.h"

#include <QSize>
#include <QtGlobal>
#include <cstdint>
#include <vector>

// Reduces a picture that arrives row by row, top to bottom, to a smaller size by area averaging:
// every output pixel is the mean of the source area it covers, partial pixels weighted by the
// part they cover. Only one output row's sums are held, so a picture of any size goes through in
// the memory of its output. Rows are 4 bytes a pixel, premultiplied, in the order the decoder
// gives them.
class AreaScaler {
public:
    // The order of the four bytes of a source pixel.
    enum class Order { Rgba, Bgra };

    // `output` must be no larger than `source` on either side.
    AreaScaler(QSize source, QSize output, Order order);

    void addRow(const uchar* row);
    // A row of 3 bytes a pixel, opaque: the output's fourth channel is 255.
    void addOpaqueRow(const uchar* row);
    // The reduced picture once every source row was added; null before.
    Pixels take();

private:
    template <int Channels> void addPixels(const uchar* row);
    void addDown();
    void emitRow(const std::vector<uint64_t>& sums);

    QSize source_;
    QSize output_;
    Order order_;
    Pixels image_;
    // Per source column: the output column it starts in and the share of it that falls there
    // (out of output_.width()); the rest falls in the next column.
    std::vector<uint32_t> column_;
    std::vector<uint32_t> columnShare_;
    // The sums of one source row across the output columns (one spare column for the last share).
    std::vector<uint32_t> rowSums_;
    // The sums of the output row in progress and of the one after it.
    std::vector<uint64_t> current_;
    std::vector<uint64_t> next_;
    int sourceRow_ = 0;
    int outputRow_ = 0;
};
