#include "data/LogoPicture.h"

#include "core/StationError.h"
#include "picture/PictureProtocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <cstring>

namespace {

const QString kLoadingFailed = QStringLiteral("Loading bitmap failed.");
// Of the decoding process's standard error, this much goes into the bug report.
constexpr qsizetype kMostReasonChars = 300;

// What the decoding process wrote on standard output and standard error, read as it arrives:
// never more than the largest picture it may answer with, nor more than a line of reason.
class DecoderOutput {
public:
    explicit DecoderOutput(QSize target)
    {
        const qint64 side = kLargestBitmapSide;
        const qint64 w = target.isEmpty() ? side : std::min<qint64>(target.width(), side);
        const qint64 h = target.isEmpty() ? side : std::min<qint64>(target.height(), side);
        most_ = qint64(sizeof(PictureHeader)) + w * h * 4;
    }

    // Takes what arrived; false once the output is more than a picture can be.
    bool take(QProcess& decoder)
    {
        const QByteArray why = decoder.readAllStandardError();
        const qsizetype room = std::max<qsizetype>(0, kMostReasonChars - reason_.size());
        reason_ = (reason_ + QString::fromUtf8(why.left(room))).trimmed();
        if (decoder.bytesAvailable() + out_.size() > most_)
            return false;
        out_ += decoder.readAllStandardOutput();
        // Once the header is in, it says exactly how much follows.
        if (out_.size() >= qsizetype(sizeof(PictureHeader))) {
            PictureHeader header;
            std::memcpy(&header, out_.constData(), sizeof header);
            most_ = std::min(most_, qint64(sizeof header) + qint64(header.width) * qint64(header.height) * 4);
        }
        return out_.size() <= most_;
    }
    const QByteArray& bytes() const { return out_; }
    const QString& reason() const { return reason_; }

private:
    QByteArray out_;
    QString reason_;
    qint64 most_ = 0;
};

[[noreturn]] void loadingFailed(const QString& why)
{
    throw StationError(kLoadingFailed, QStringLiteral("The picture decoder: %1").arg(why));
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

const int kDecodeWallClockMs = (kDecodeCpuSeconds + 2) * 1000;

QString defaultPictureHelper()
{
    const QDir folder(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(NEMBRIN_PICTURE_DIR_FROM_STATION)));
    return QDir::cleanPath(folder.filePath(QLatin1String(kPictureHelper)));
}

QImage decodeLogoPicture(const QByteArray& bytes, QSize target, const QString& helper, int timeoutMs)
{
    QProcess decoder;
    decoder.setProgram(helper);
    if (!target.isEmpty())
        decoder.setArguments({QString::number(target.width()), QString::number(target.height())});
    decoder.start(QIODevice::ReadWrite);
    // A decoder that is missing or cannot run is no fault of the picture: it is the installation's.
    if (!decoder.waitForStarted(timeoutMs))
        throw StationError(QStringLiteral("The picture decoder %1 cannot be started: %2")
                               .arg(QDir::toNativeSeparators(helper), decoder.errorString()));
    // The write buffer shares the bytes: the picture is not copied on its way to the process.
    decoder.write(bytes);
    decoder.closeWriteChannel();
    // Blocks the thread like the database step before it; no event is handled meanwhile.
    QElapsedTimer clock;
    clock.start();
    DecoderOutput output(target);
    const auto stop = [&](const QString& why) {
        decoder.kill();
        decoder.waitForFinished();
        loadingFailed(why);
    };
    while (decoder.state() != QProcess::NotRunning) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            stop(QStringLiteral("it took longer than %1 ms").arg(timeoutMs));
        decoder.waitForReadyRead(int(std::min<qint64>(left, 100)));
        if (!output.take(decoder))
            stop(QStringLiteral("it wrote more than the picture it may answer with"));
    }
    if (!output.take(decoder))
        loadingFailed(QStringLiteral("it wrote more than the picture it may answer with"));
    if (decoder.exitStatus() != QProcess::NormalExit)
        loadingFailed(QStringLiteral("it crashed (%1)").arg(output.reason()));
    if (decoder.exitCode() != 0)
        loadingFailed(QStringLiteral("it ended with code %1: %2").arg(decoder.exitCode()).arg(output.reason()));
    QImage image = readPicture(output.bytes(), target);
    if (image.isNull())
        loadingFailed(QStringLiteral("its answer is no picture of the size asked for"));
    return image;
}

QImage clearedPicture(QSize size)
{
    QImage image(size.isValid() ? size : QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}
