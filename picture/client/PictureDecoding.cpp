#include "picture/client/PictureDecoding.h"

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
// How much of the file may wait in the station for a decoding process that reads slower than the
// database delivers before the fetch waits for it. With the 1 MiB the process's pipe holds, the
// process never runs dry while the fetch waits, and the station holds little of the file twice.
constexpr qint64 kMostWaiting = qint64(1) << 20;
const QString kFlooded = QStringLiteral("it wrote more than the picture it may answer with");

// What the decoding process wrote on its standard output, read as it arrives: never more than the
// largest picture it may answer with, or than a reason when it answers with one.
class DecoderOutput {
public:
    explicit DecoderOutput(QSize target)
    {
        const qint64 side = kLargestBitmapSide;
        const qint64 w = target.isEmpty() ? side : std::min<qint64>(target.width(), side);
        const qint64 h = target.isEmpty() ? side : std::min<qint64>(target.height(), side);
        most_ = qint64(sizeof(PictureHeader)) + w * h * 4;
    }

    // Takes what arrived; false once the output is more than an answer can be.
    bool take(QProcess& decoder)
    {
        if (decoder.bytesAvailable() + out_.size() > most_)
            return false;
        out_ += decoder.readAllStandardOutput();
        // Once the header is in, it says exactly how much follows.
        quint32 magic = 0;
        if (out_.size() >= qsizetype(sizeof magic))
            std::memcpy(&magic, out_.constData(), sizeof magic);
        if (magic == PictureHeader::kMagic && out_.size() >= qsizetype(sizeof(PictureHeader))) {
            PictureHeader header;
            std::memcpy(&header, out_.constData(), sizeof header);
            most_ = std::min(most_, qint64(sizeof header) + qint64(header.width) * qint64(header.height) * 4);
        } else if (magic == FailureHeader::kMagic && out_.size() >= qsizetype(sizeof(FailureHeader))) {
            FailureHeader header;
            std::memcpy(&header, out_.constData(), sizeof header);
            most_ = std::min(most_, qint64(sizeof header) + std::min<qint64>(header.length, kMostReasonBytes));
        }
        return out_.size() <= most_;
    }
    const QByteArray& bytes() const { return out_; }
    // The reason the process gave for giving no picture; empty when it gave none.
    QString reason() const
    {
        FailureHeader header;
        if (out_.size() < qsizetype(sizeof header))
            return {};
        std::memcpy(&header, out_.constData(), sizeof header);
        if (header.magic != FailureHeader::kMagic)
            return {};
        return QString::fromUtf8(out_.mid(sizeof header, std::min<qint64>(header.length, kMostReasonBytes))).trimmed();
    }

private:
    QByteArray out_;
    qint64 most_ = 0;
};

StationError decoderFailed(const QString& why)
{
    return StationError(kLoadingFailed, QStringLiteral("The picture decoder: %1").arg(why));
}

[[noreturn]] void loadingFailed(const QString& why)
{
    throw decoderFailed(why);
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
    const QDir folder(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(NEMBRIN_HELPER_DIR_FROM_STATION)));
    return QDir::cleanPath(folder.filePath(QLatin1String(kPictureHelper)));
}

struct PictureDecoding::Running {
    QProcess process;
    DecoderOutput output;

    explicit Running(QSize target) : output(target) {}
    ~Running()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished();
    }
};

PictureDecoding::PictureDecoding(QSize target, QString helper, int timeoutMs)
    : target_(target), helper_(std::move(helper)), timeoutMs_(timeoutMs)
{
}

PictureDecoding::~PictureDecoding() = default;

bool PictureDecoding::started()
{
    if (running_)
        return true;
    if (failed_)
        return false;
    running_ = std::make_unique<Running>(target_);
    QProcess& decoder = running_->process;
    decoder.setProgram(helper_);
    // Nothing of its standard error is kept, or even read: its reason comes on standard output.
    decoder.setStandardErrorFile(QProcess::nullDevice());
    if (!target_.isEmpty())
        decoder.setArguments({QString::number(target_.width()), QString::number(target_.height())});
    decoder.start(QIODevice::ReadWrite);
    if (decoder.waitForStarted(timeoutMs_))
        return true;
    // A decoder that is missing or cannot run is no fault of the picture: it is the installation's.
    failed_ = std::make_exception_ptr(StationError(QStringLiteral("The picture decoder %1 cannot be started: %2")
                                                       .arg(QDir::toNativeSeparators(helper_), decoder.errorString())));
    running_.reset();
    return false;
}

void PictureDecoding::push()
{
    QProcess& decoder = running_->process;
    // Writes what the pipe takes without waiting: the fetch goes on while the process reads. Only a
    // process that falls far behind holds the fetch up, so that what waits for it stays small.
    for (;;) {
        while (decoder.bytesToWrite() > 0 && decoder.waitForBytesWritten(0)) {
        }
        if (!running_->output.take(decoder))
            return fail(kFlooded);
        if (decoder.bytesToWrite() <= kMostWaiting || decoder.state() != QProcess::Running)
            return;
        if (!waitFor([&](int ms) { decoder.waitForBytesWritten(ms); }))
            return fail(QStringLiteral("it did not take in the picture within %1 ms").arg(timeoutMs_));
    }
}

bool PictureDecoding::waitFor(const std::function<void(int)>& wait)
{
    const qint64 left = timeoutMs_ - waitedMs_;
    if (left <= 0)
        return false;
    QElapsedTimer clock;
    clock.start();
    wait(int(std::min<qint64>(left, 100)));
    waitedMs_ += clock.elapsed();
    return true;
}

void PictureDecoding::fail(const QString& why)
{
    failed_ = std::make_exception_ptr(decoderFailed(why));
    running_.reset();
}

bool PictureDecoding::accepts(qsizetype size)
{
    added_ += size;
    // A process that already ended (it refused the first bytes) is judged in finish().
    return size > 0 && started() && running_->process.state() == QProcess::Running;
}

void PictureDecoding::add(QByteArrayView piece)
{
    if (!accepts(piece.size()))
        return;
    running_->process.write(piece.data(), piece.size());
    push();
}

void PictureDecoding::add(const QByteArray& bytes)
{
    if (!accepts(bytes.size()))
        return;
    // The write buffer shares the bytes: the picture is not copied on its way to the process.
    running_->process.write(bytes);
    push();
}

QImage PictureDecoding::finish()
{
    if (!started())
        std::rethrow_exception(failed_);
    QProcess& decoder = running_->process;
    DecoderOutput& output = running_->output;
    decoder.closeWriteChannel();
    // Blocks the thread like the database step before it; no event is handled meanwhile.
    const auto stop = [&](const QString& why) {
        running_.reset();
        loadingFailed(why);
    };
    while (decoder.state() != QProcess::NotRunning) {
        if (!waitFor([&](int ms) { decoder.waitForReadyRead(ms); }))
            stop(QStringLiteral("it took longer than %1 ms").arg(timeoutMs_));
        if (!output.take(decoder))
            stop(kFlooded);
    }
    const std::unique_ptr<Running> ended = std::move(running_);
    if (!output.take(decoder))
        loadingFailed(kFlooded);
    if (decoder.exitStatus() != QProcess::NormalExit)
        loadingFailed(QStringLiteral("it crashed (%1)").arg(output.reason()));
    if (decoder.exitCode() != 0)
        loadingFailed(QStringLiteral("it ended with code %1: %2").arg(decoder.exitCode()).arg(output.reason()));
    QImage image = readPicture(output.bytes(), target_);
    if (image.isNull())
        loadingFailed(QStringLiteral("its answer is no picture of the size asked for"));
    return image;
}

QImage decodeLogoPicture(const QByteArray& bytes, QSize target, const QString& helper, int timeoutMs)
{
    PictureDecoding decoding(target, helper, timeoutMs);
    decoding.add(bytes);
    return decoding.finish();
}
