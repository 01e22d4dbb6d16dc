#include "data/LogoPicture.h"

#include "core/StationError.h"
#include "picture/PictureProtocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <cstring>

namespace {

[[noreturn]] void loadingFailed()
{
    throw StationError(QStringLiteral("Loading bitmap failed."));
}

// The picture the decoding process wrote, checked against its own header and the size asked
// for; null for anything else.
QImage readPicture(const QByteArray& out, QSize target)
{
    PictureHeader header;
    if (out.size() < qsizetype(sizeof header))
        return {};
    std::memcpy(&header, out.constData(), sizeof header);
    const qint64 pixels = qint64(header.width) * qint64(header.height);
    if (header.magic != PictureHeader::kMagic || header.width == 0 || header.height == 0
        || header.width > quint32(kLargestBitmapSide) || header.height > quint32(kLargestBitmapSide)
        || (!target.isEmpty() && (header.width > quint32(target.width()) || header.height > quint32(target.height())))
        || out.size() != qsizetype(sizeof header) + pixels * 4)
        return {};
    QImage image(int(header.width), int(header.height), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    const char* row = out.constData() + sizeof header;
    for (int y = 0; y < image.height(); ++y, row += image.width() * 4)
        std::memcpy(image.scanLine(y), row, size_t(image.width()) * 4);
    return image;
}

} // namespace

QString defaultPictureHelper()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(kPictureHelper));
}

QImage decodeLogoPicture(const QByteArray& bytes, QSize target, const QString& helper, int timeoutMs)
{
    QProcess decoder;
    decoder.setProgram(helper);
    if (!target.isEmpty())
        decoder.setArguments({QString::number(target.width()), QString::number(target.height())});
    decoder.setStandardErrorFile(QProcess::nullDevice());
    decoder.start(QIODevice::ReadWrite);
    if (!decoder.waitForStarted(timeoutMs))
        loadingFailed();
    // The write buffer shares the bytes: the picture is not copied on its way to the process.
    decoder.write(bytes);
    decoder.closeWriteChannel();
    // Blocks the thread like the database step before it; no event is handled meanwhile.
    if (!decoder.waitForFinished(timeoutMs)) {
        decoder.kill();
        decoder.waitForFinished();
        loadingFailed();
    }
    if (decoder.exitStatus() != QProcess::NormalExit || decoder.exitCode() != 0)
        loadingFailed();
    QImage image = readPicture(decoder.readAllStandardOutput(), target);
    if (image.isNull())
        loadingFailed();
    return image;
}

QImage clearedPicture(QSize size)
{
    QImage image(size.isValid() ? size : QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}
