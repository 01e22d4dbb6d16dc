// NembrinScale-picture [<width> <height>]: decodes one picture for the station, apart from it, to
// the given size in device pixels. The bytes come from outside (whoever can write the logo row),
// and some decoders are not safe on hostile input: whatever they do here, the station only sees a
// process that failed.
#include "picture/Failure.h"
#include "picture/InputPipe.h"
#include "picture/PictureDecoder.h"
#include "picture/PictureInput.h"
#include "picture/PictureProtocol.h"
#include "picture/Sandbox.h"

#include <QFile>
#include <QSemaphore>
#include <QThreadPool>

#if defined(Q_OS_WIN)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// The target size from the command line, "<width> <height>" in device pixels; none when absent.
QSize targetSize(int argc, char** argv)
{
    if (argc != 3)
        return {};
    bool wide = false, high = false;
    const QSize size(QByteArray(argv[1]).toInt(&wide), QByteArray(argv[2]).toInt(&high));
    return wide && high && !size.isEmpty() ? size : QSize();
}

// The one thread that decodes, made before the sandbox stands, which lets no task be made after
// it: a thread of Qt's global pool, kept for good, so that Qt's conversions and scaling, which
// hand the parts of a large picture to that pool's other threads, run them on it in turn instead.
QThreadPool& decodingThread()
{
    QThreadPool& pool = *QThreadPool::globalInstance();
    pool.setMaxThreadCount(1);
    pool.setExpiryTimeout(-1);
    QSemaphore started;
    pool.start([&started] { started.release(); });
    started.acquire();
    return pool;
}

// Says why, where the station reads it for its report, and gives the code.
int fail(const char* why, int code)
{
    tellFailure(why);
    return code;
}

} // namespace

int main(int argc, char** argv)
{
#if defined(Q_OS_WIN)
    // The pipes carry bytes, not text with line ends to translate: a failure's reason too.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // Nothing of the picture is read before the limits stand.
    if (const std::optional<int> done = limitResources())
        return *done;
    QFile in;
    QFile out;
    if (!in.open(stdin, QIODevice::ReadOnly | QIODevice::Unbuffered) || !out.open(stdout, QIODevice::WriteOnly))
        return fail("its standard input or output is not open", 2);
    // PNG and JPEG are decoded as they arrive: the station writes the file while it still reads it
    // from the database.
    widenInputPipe();
    PictureInput input(in);
    PictureDecoder decoder(input, targetSize(argc, argv));
    QThreadPool& decoding = decodingThread();
    if (!enterSandbox())
        return fail("its sandbox could not be set up", 3);
    Pixels image;
    bool confined = false;
    QSemaphore decoded;
    decoding.start([&] {
        confined = threadConfined();
        if (confined)
            image = decoder.decode();
        decoded.release();
    });
    decoded.acquire();
    if (!confined)
        return fail("its decoding thread is not confined", 3);
    if (input.tooLarge())
        return fail("the picture file is larger than 512 MiB", 4);
    if (image.isNull())
        return fail("the bytes are no picture it can decode", 1);
    const QSize size = image.size();
    const PictureHeader header{PictureHeader::kMagic, quint32(size.width()), quint32(size.height())};
    bool ok = out.write(reinterpret_cast<const char*>(&header), sizeof header) == qint64(sizeof header);
    for (int y = 0; ok && y < size.height(); ++y)
        ok = out.write(reinterpret_cast<const char*>(image.row(y)), qint64(size.width()) * 4) == qint64(size.width()) * 4;
    return ok && out.flush() ? 0 : fail("the picture could not be written out", 2);
}
