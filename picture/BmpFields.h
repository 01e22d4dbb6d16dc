#pragma once

#include <QByteArray>
#include <QImage>
#include <array>
#include <optional>

// A 32-bit BMP whose bit fields give a colour more than eight bits (10-10-10, as HDR tools write
// it): Qt's reader refuses them; the Windows decoder shows them, each channel scaled to eight bits
// to the nearest step. Nothing for any other BMP, or one whose pixels do not lie in the file.
std::optional<QImage> decodeWideBmpFields(const QByteArray& bytes);

// The bits of each colour channel (red, green, blue) of a 16-bit BMP, from its bit fields or the
// 5-5-5 it has without; nothing for any other BMP.
std::optional<std::array<int, 3>> bmp16ChannelBits(const QByteArray& bytes);

// Whether the Windows decoder shows a BMP's alpha: only a 32-bit one with a version 5 header.
// It ignores the alpha of every 16-bit and 32-bit BMP else, since many old files hold
// meaningless bits there (Microsoft, "BMP Format Overview", Windows Imaging Component).
bool bmpAlphaShown(const QByteArray& bytes);
