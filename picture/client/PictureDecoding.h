#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

// How long the station waits for the decoding process: its processor-time limit and a little more.
extern const int kDecodeWallClockMs;

// NembrinScale-picture where the installation keeps it: beside this program, or in the folder the
// build was told (relative to this program's, so an installation can move as a whole).
QString defaultPictureHelper();

// One picture decoded in the decoding process while its file is still arriving: the process starts
// with the first piece and decodes each as it comes, so that decoding overlaps the fetch instead
// of following it. Nothing here blocks on the process or throws before finish(): a fetch that
// fails abandons the decoding (the destructor ends the process), and the fetch's error stands.
class PictureDecoding {
public:
    explicit PictureDecoding(QSize target = {}, QString helper = defaultPictureHelper(),
                             int timeoutMs = kDecodeWallClockMs);
    ~PictureDecoding();
    PictureDecoding(const PictureDecoding&) = delete;
    PictureDecoding& operator=(const PictureDecoding&) = delete;

    // The next piece of the file, copied. What the pipe cannot take at once waits in the process's
    // write buffer and goes with the next piece or in finish().
    void add(QByteArrayView piece);
    // The whole file at once, shared with the caller, not copied.
    void add(const QByteArray& bytes);
    // How many bytes of the file were added.
    qint64 added() const { return added_; }
    // The file is complete: waits for the picture, at most what is left of the time-out, which
    // counts every wait for the process from its first piece on, whatever its pace. Throws as
    // decodeLogoPicture does.
    QImage finish();

private:
    struct Running;
    // Starts the process with the first piece; a program that cannot start is kept as the error.
    bool started();
    // Counts a piece; whether it goes to the process (which is started with the first).
    bool accepts(qsizetype size);
    // Sends what the pipe takes now and reads what came back.
    void push();
    // Waits for the process through `wait` (given the most milliseconds it may take), counted
    // against the one budget of the whole decoding; false when that is spent.
    bool waitFor(const std::function<void(int)>& wait);
    // Ends the process and keeps the error finish() will throw.
    void fail(const QString& why);

    QSize target_;
    QString helper_;
    int timeoutMs_;
    qint64 added_ = 0;
    // How long the station has waited for the process so far, taking in the file and answering.
    qint64 waitedMs_ = 0;
    std::unique_ptr<Running> running_;
    // The error finish() throws when the decoding already failed while bytes were still coming.
    std::exception_ptr failed_;
};

// Decodes the bytes of an image file (BMP, PNG, JPEG, GIF, TIFF, ICO or JPEG XR, recognised from
// the bytes; the first frame of a multi-frame file) in the decoding process beside the program,
// so that nothing the bytes make a decoder do can harm the station. The picture comes out at the
// `target` size in device pixels, or smaller on a side where the file is smaller; without a target,
// at the file's size scaled down to fit the largest side the station keeps (kLargestBitmapSide).
// Throws "Loading bitmap failed." for anything but a picture: undecodable bytes, and a decoding
// process that crashed, hit one of its limits, kept the station waiting longer than `timeoutMs`
// in all, wrote more than a picture or answered nonsense; the error's detail says which, with the
// process's own reason.
// A decoding program that cannot be started is an error naming its path. The process's output
// is read as it arrives and never held beyond the largest picture it may answer with.
QImage decodeLogoPicture(const QByteArray& bytes, QSize target = {}, const QString& helper = defaultPictureHelper(),
                         int timeoutMs = kDecodeWallClockMs);
