#pragma once

#include <QSize>
#include <cstdint>
#include <vector>

// A decoded picture as the decoding process answers with it: premultiplied ARGB, one 32-bit word
// a pixel (0xAARRGGBB, the layout of QImage's ARGB32), rows one after the other. Kept apart from
// Qt Gui so that the decoders of the common formats do not load it.
class Pixels {
public:
    Pixels() = default;
    explicit Pixels(QSize size) : size_(size), words_(size_t(size.width()) * size_t(size.height())) {}

    QSize size() const { return size_; }
    bool isNull() const { return size_.isEmpty(); }
    uint32_t* row(int y) { return words_.data() + size_t(y) * size_t(size_.width()); }
    const uint32_t* row(int y) const { return words_.data() + size_t(y) * size_t(size_.width()); }

private:
    QSize size_;
    std::vector<uint32_t> words_;
};
