// Measures the station through its real code paths and prints one Markdown table row a figure:
// median, spread and budget. Paint and layout figures run under Google Benchmark; the timing,
// idle and database figures are repeated runs measured here. Run it through scripts/bench,
// which starts the test database and writes bench/RESULTS.md.
#include "picture/client/PictureDecoding.h"
#include "picture/PictureDecoder.h"
#include "picture/PictureProtocol.h"
#include "elements/Layout.h"
#include "screen/StationLayout.h"
#include "elements/LayoutData.h"
#include "screen/ScaleU.h"
#include "support/PictureFiles.h"
#include "support/RecordingGuard.h"
#include "support/TestSupport.h"
#include "transitions/Code1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTest>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <libdeflate.h>
#include <numeric>
#include <sys/resource.h>
#include <malloc.h>
#include <zlib.h>

using namespace testsupport;

namespace {

// ---- Reporting ----

struct Stats {
    double median;
    double spread;
};

Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    const double mean = std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
    double var = 0;
    for (double x : v)
        var += (x - mean) * (x - mean);
    return {median, std::sqrt(var / double(v.size()))};
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(std::ceil(p * double(v.size())) - 1))];
}

void row(const char* figure, const char* how, Stats s, const char* unit, const char* budget, bool met)
{
    std::printf("| %s | %s | %.3f %s | ± %.3f | %s | %s |\n", figure, how, s.median, unit, s.spread, budget,
                met ? "met" : "**missed**");
    std::fflush(stdout);
}

// ---- The running station ----

// Errors on standard error: a benchmark of a failing station measures nothing.
testsupport::RecordingGuard guard = [] {
    testsupport::RecordingGuard g;
    g.echo = true;
    return g;
}();

// The screen after a real start-up against the test database: database logo, all tiles, "----".
std::unique_ptr<TScale1> runningScreen(QSize size)
{
    auto s = std::make_unique<TScale1>(TScale1::Dependencies{guard, [] { return testDbSettings(); }, [] {}});
    s->resize(size);
    s->show();
    s->StartupTimer.stop();
    s->StartupTimerTimer();
    // Let the last frames of the start-up settle before anything is measured.
    QTest::qWait(1000);
    return s;
}

TScale1* benchScreen = nullptr;

void BM_FullFrame(benchmark::State& state)
{
    const QSize size(int(state.range(0)), int(state.range(1)));
    benchScreen->resize(size);
    benchScreen->ensureLayout();
    QImage frame(size, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        benchScreen->render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
}

void BM_FadeStep(benchmark::State& state)
{
    benchScreen->resize(1920, 1080);
    benchScreen->ensureLayout();
    QImage frame(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    auto& logo = benchScreen->tree().element(QStringLiteral("RectLogoDB"));
    // The area one opacity step repaints: the element's bounds and its antialiased edge.
    const QRect dirty = logo.bounds().toAlignedRect().adjusted(-1, -1, 1, 1);
    float opacity = 1.0f;
    for (auto _ : state) {
        opacity = opacity > 0.5f ? opacity - 0.2f : 1.0f;
        logo.setOpacity(opacity);
        benchScreen->render(&frame, dirty.topLeft(), QRegion(dirty));
    }
    logo.setOpacity(1.0f);
}

void BM_Layout(benchmark::State& state)
{
    auto tree = buildStationScreen();
    for (auto _ : state)
        layoutTree(tree->root(), {1920, 1080});
}

// Keeps the median and spread of Google Benchmark's repetitions, in milliseconds.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, Stats> results;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Aggregate)
                continue;
            const double ms = r.GetAdjustedRealTime() * 1000.0 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            if (r.aggregate_name == "median")
                results[r.benchmark_name().substr(0, r.benchmark_name().find("_median"))].median = ms;
            if (r.aggregate_name == "stddev")
                results[r.benchmark_name().substr(0, r.benchmark_name().find("_stddev"))].spread = ms;
        }
    }
};

// ---- Fade and wait timing ----

class StepClock : public ScreenTree::Observer {
public:
    StepClock(ScreenElement& e, QElapsedTimer& clock) : e_(e), clock_(clock) {}
    std::vector<double> at;
    void elementChanged(const QRectF&) override
    {
        if (e_.opacity() > 0.0f && e_.opacity() < 1.0f + 1e-6f)
            at.push_back(double(clock_.nsecsElapsed()) / 1e6);
    }
    void layoutChanged() override {}

private:
    ScreenElement& e_;
    QElapsedTimer& clock_;
};

struct FadeRun {
    double total;
    double worstDeviation;
};

FadeRun timedFadeIn()
{
    auto tree = buildScreenTree(R"({"form":"F","children":[{"kind":"TRectangle","name":"Box","align":"Client"}]})",
                                LayoutVocabulary{});
    auto& box = tree->element(QStringLiteral("Box"));
    QElapsedTimer clock;
    StepClock steps(box, clock);
    tree->setObserver(&steps);
    clock.start();
    FadeIn(box, 250, 50);
    const double total = double(clock.nsecsElapsed()) / 1e6;
    tree->setObserver(nullptr);
    steps.at.push_back(total);
    double worst = 0;
    for (size_t i = 1; i < steps.at.size(); ++i)
        worst = std::max(worst, std::abs(steps.at[i] - steps.at[i - 1] - 50.0));
    return {total, worst};
}

void fadeTiming()
{
    std::vector<double> totals, worst;
    for (int i = 0; i < 20; ++i) {
        const FadeRun r = timedFadeIn();
        totals.push_back(r.total);
        worst.push_back(r.worstDeviation);
    }
    const Stats t = stats(totals), w = stats(worst);
    row("fade timing, idle", "`FadeIn`(250, 50), total wall time", t, "ms", "250–262 ms", t.median >= 250 && t.median <= 262);
    row("fade timing, idle", "worst step spacing off 50 ms", w, "ms", "≤ 3 ms", w.median <= 3);

    // 1000 input events a second, posted by a 1 ms timer, while the fade runs.
    std::vector<double> tappedWorst;
    long posted = 0, handled = 0;
    for (int i = 0; i < 20; ++i) {
        EventCounter counter;
        QTimer tapper;
        tapper.setTimerType(Qt::PreciseTimer);
        tapper.setInterval(1);
        long sent = 0;
        QObject::connect(&tapper, &QTimer::timeout, [&] {
            QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
            ++sent;
        });
        tapper.start();
        tappedWorst.push_back(timedFadeIn().worstDeviation);
        tapper.stop();
        QCoreApplication::sendPostedEvents(&counter);
        posted += sent;
        handled += counter.events;
    }
    const Stats tw = stats(tappedWorst);
    row("fade timing, tapped", "worst step spacing off 50 ms, 1000 events/s", tw, "ms", "≤ 8 ms", tw.median <= 8);
    std::printf("| fade timing, tapped | events handled | %ld of %ld | | every event | %s |\n", handled, posted,
                handled == posted ? "met" : "**missed**");

    std::vector<double> overshoot;
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer clock;
        clock.start();
        Delay(50);
        overshoot.push_back(double(clock.nsecsElapsed()) / 1e6 - 50.0);
    }
    const Stats o = stats(overshoot);
    const double p99 = percentile(overshoot, 0.99);
    row("`Delay`(50) overshoot", "median of 200 waits", o, "ms", "≤ 1 ms", o.median <= 1);
    row("`Delay`(50) overshoot", "99th percentile of 200 waits", {p99, 0}, "ms", "≤ 3 ms", p99 <= 3);
}

// ---- Idle cost ----

double cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Times any thread of the process went to sleep and was woken: its voluntary context switches.
long wakeups()
{
    long total = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/self/task/%1/status").arg(task));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(24).trimmed().toLong();
    }
    return total;
}

void idleCost()
{
    auto screen = runningScreen({1920, 1080});
    const double cpu0 = cpuMs();
    const long wake0 = wakeups();
    QEventLoop loop;
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = cpuMs() - cpu0;
    const double perSecond = double(wakeups() - wake0) / 10.0;
    row("idle cost", "CPU time in 10 s without input", {cpu, 0}, "ms", "≤ 10 ms", cpu <= 10);
    row("idle cost", "wake-ups a second", {perSecond, 0}, "/s", "≤ 1", perSecond <= 1);
}

// ---- Logo path and picture decoding ----

// The resident memory of this process in KiB: now (VmRSS) or at its peak since the last reset
// (VmHWM).
long residentKiB(const char* field = "VmRSS:")
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        qFatal("cannot read /proc/self/status");
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').first().toLong();
    qFatal("no %s in /proc/self/status", field);
}

// Resets the peak (VmHWM) to what is resident now (Linux 4.0 on), after handing freed heap back.
void resetPeak()
{
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        qFatal("cannot reset the peak resident memory");
}



// The logo cell at 1920 × 1080, in device pixels.
const QSize kCell(466, 524);

template <class F> std::vector<double> timed(int runs, F&& f)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        f();
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return ms;
}

// The concatenated IDAT data of a PNG: the zlib stream its pixels are in.
QByteArray idatStream(const QByteArray& png)
{
    QByteArray z;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const qsizetype length = qFromBigEndian<quint32>(png.constData() + at);
        if (png.mid(at + 4, 4) == "IDAT")
            z.append(png.constData() + at + 8, length);
        at += length + 12;
    }
    return z;
}

// zlib's inflate of the whole stream into a small window, as a streaming decoder does it.
void inflateStream(const QByteArray& z)
{
    z_stream s{};
    inflateInit(&s);
    std::vector<Bytef> window(1 << 16);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.constData()));
    s.avail_in = uInt(z.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        s.next_out = window.data();
        s.avail_out = uInt(window.size());
        rc = inflate(&s, Z_NO_FLUSH);
    }
    inflateEnd(&s);
    if (rc != Z_STREAM_END)
        qFatal("inflate failed");
}

// libdeflate's inflate of the whole stream at once: it needs the whole inflated data in memory.
void inflateWhole(const QByteArray& z, std::vector<uchar>& out)
{
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t got = 0;
    const auto rc = libdeflate_zlib_decompress(d, z.constData(), size_t(z.size()), out.data(), out.size(), &got);
    libdeflate_free_decompressor(d);
    if (rc != LIBDEFLATE_SUCCESS)
        qFatal("libdeflate failed");
}

// Peak resident memory of one run of the decoding process on `bytes`. GNU time starts it: a child
// of this (large) process would inherit this process's high-water mark through fork and exec.
long decodingPeakKiB(const QByteArray& bytes)
{
    QTemporaryFile in;
    if (!in.open() || in.write(bytes) != bytes.size() || !in.flush())
        qFatal("cannot write the picture");
    QProcess p;
    p.setStandardInputFile(in.fileName());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(QStringLiteral("/usr/bin/time"), {"-f", "%M", defaultPictureHelper(), QString::number(kCell.width()),
                                              QString::number(kCell.height())});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        qFatal("the decoding process failed: %s", p.readAllStandardError().constData());
    return p.readAllStandardError().trimmed().split('\n').last().toLong();
}

void pictureDecoding()
{
    const QByteArray photo = photoPng(QSize(4000, 4000));
    const QByteArray z = idatStream(photo);
    std::vector<uchar> whole(size_t(4000 * 3 + 1) * 4000);
    const Stats zlib = stats(timed(7, [&] { inflateStream(z); }));
    const Stats deflate = stats(timed(7, [&] { inflateWhole(z, whole); }));
    const Stats inProcess = stats(timed(7, [&] {
        PictureInput input(photo);
        PictureDecoder decoder(input, kCell);
        if (decoder.decode().size() != kCell)
            qFatal("the photo did not decode");
    }));
    const Stats helper = stats(timed(7, [&] { decodeLogoPicture(photo, kCell); }));
    const QByteArray tiny = quadrantPng(QSize(2, 2));
    const Stats start = stats(timed(21, [&] { decodeLogoPicture(tiny, kCell); }));
    const QString size = QStringLiteral("%1 MB").arg(double(photo.size()) / 1e6, 0, 'f', 1);
    row("PNG decoding", "zlib's inflate of the IDAT stream of a 4000 × 4000 photo-like PNG (the floor)", zlib, "ms", "", true);
    row("PNG decoding", "libdeflate's inflate of the same, whole (64 MB out)", deflate, "ms", "", true);
    row("PNG decoding", "decoding it to 466 × 524 in process (libspng, area scaler)", inProcess, "ms", "", true);
    const double ratio = inProcess.median / zlib.median;
    row("PNG decoding", "ratio decoding / zlib's inflate", {ratio, 0}, "", "≤ 1.3", ratio <= 1.3);
    row("PNG decoding", "the same through the decoding process", helper, "ms", "", true);
    row("PNG decoding", "the decoding process's cost: a 2 × 2 PNG through it", start, "ms", "≤ 5 ms", start.median <= 5);
    std::printf("| PNG decoding | the photo-like PNG's size | %s | | | |\n", qPrintable(size));

    const QByteArray letterhead = quadrantPng(QSize(20000, 12000));
    std::printf("| decoding memory | peak of the decoding process, 4000 × 4000 photo-like PNG (%s) | %ld MB | | | |\n",
                qPrintable(size), decodingPeakKiB(photo) / 1024);
    const long peak = decodingPeakKiB(letterhead) / 1024;
    std::printf("| decoding memory | peak of the decoding process, 20000 × 12000 PNG (%.1f MB) | %ld MB | | ≤ file + 200 MB | %s |\n",
                double(letterhead.size()) / 1e6, peak, peak <= letterhead.size() / (1 << 20) + 200 ? "met" : "**missed**");
    std::fflush(stdout);
}

// Decodes `file` through a decoding program that is the shell script `script`, as the station
// would with a hostile decoder in its place: how long until it failed, and how much the station
// grew meanwhile (its peak over what it held before).
struct HostileRun {
    double seconds = 0;
    long grownMiB = 0;
    bool failed = false;
};
HostileRun hostileDecoder(const QByteArray& file, const QByteArray& script)
{
    QTemporaryDir dir;
    const QString path = shellScript(dir, script);
    resetPeak();
    const long before = residentKiB();
    HostileRun run;
    QElapsedTimer clock;
    clock.start();
    try {
        decodeLogoPicture(file, kCell, path);
    } catch (const std::exception&) {
        run.failed = true;
    }
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.grownMiB = (residentKiB("VmHWM:") - before) / 1024;
    return run;
}

// Decoding programs that do what a decoder taken over by a hostile picture may do, against the
// 42 MB photo-like logo: the station fails the picture within its one deadline (the decoding
// process's CPU limit plus its slack, counted from the first piece) and holds no more than its
// own buffers, whatever the program writes or however slowly it reads.
void hostileDecoders()
{
    const QByteArray photo = photoPng(QSize(4000, 4000));
    const double deadline = double(kDecodeCpuSeconds + 2);
    const auto report = [&](const char* how, const HostileRun& r, long memoryBudgetMiB) {
        std::printf("| hostile decoder | %s: time to \"Loading bitmap failed.\" | %.1f s | | ≤ %.0f s | %s |\n", how,
                    r.seconds, deadline + 1, r.failed && r.seconds <= deadline + 1 ? "met" : "**missed**");
        std::printf("| hostile decoder | %s: the station's growth | %ld MB | | ≤ %ld MB | %s |\n", how, r.grownMiB,
                    memoryBudgetMiB, r.grownMiB <= memoryBudgetMiB ? "met" : "**missed**");
    };
    // Standard error goes nowhere the station keeps; standard output is read as it comes and
    // refused past the largest picture the process may answer with (64 MiB of pixels).
    report("3 GB on standard error while the logo is written",
           hostileDecoder(photo, "cat >/dev/null & head -c 3000000000 /dev/zero >&2; wait"), 16);
    report("3 GB on standard output while the logo is written",
           hostileDecoder(photo, "cat >/dev/null & head -c 3000000000 /dev/zero; wait"), 80);
    // One 256 KiB piece taken every 11 s, just inside any per-piece budget.
    report("a 256 KiB piece read every 11 s",
           hostileDecoder(photo, "while dd bs=262144 count=1 of=/dev/null 2>/dev/null; do sleep 11; done"), 16);
    std::fflush(stdout);
}

// The bare ODBC client (bench/odbc_fetch.py, pyodbc) fetching the logo row with the station's
// connection string and query: each run's connect and fetch in ms, and when `peakKiB` is given,
// the client's peak resident memory for one run.
std::vector<double> bareOdbcFetch(int runs, long* peakKiB = nullptr)
{
    QProcess p;
    QStringList args{QDir(sourceDir()).filePath(QStringLiteral("bench/odbc_fetch.py"))};
    // Debian's interpreter, where python3-pyodbc is installed (another python3 may come first in PATH).
    QString program = QStringLiteral("/usr/bin/python3");
    if (peakKiB) {
        args.prepend(program);
        args.prepend(QStringLiteral("%M"));
        args.prepend(QStringLiteral("-f"));
        program = QStringLiteral("/usr/bin/time");
    }
    p.start(program, args);
    const QJsonObject job{{"connect", odbcConnectionString(testDbSettings())}, {"sql", LogoQuery::SQL}, {"runs", runs}};
    p.write(QJsonDocument(job).toJson(QJsonDocument::Compact));
    p.closeWriteChannel();
    p.waitForFinished(300000);
    const QByteArray err = p.readAllStandardError();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qFatal("the bare ODBC client failed: %s", err.constData());
    std::vector<double> ms;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            ms.push_back(line.toDouble());
    if (peakKiB)
        *peakKiB = err.trimmed().split('\n').last().toLong();
    return ms;
}

// Where the memory of one fetch of the logo row goes: the fetch's own peak, then what stays held
// by the row (the station's copy of the picture) until the query closes, by the driver in the
// connection until it disconnects, and anything else. Freed heap is handed back before each
// figure, so that only what is still held counts.
void heldAfterFetch(const QString& what)
{
    resetPeak();
    const long before = residentKiB();
    FDConnection connection([] { return testDbSettings(); });
    LogoQuery query(QStringLiteral("QLogo"), connection);
    query.open();
    const long peak = residentKiB("VmHWM:");
    malloc_trim(0);
    const long open = residentKiB();
    query.close();
    malloc_trim(0);
    const long closed = residentKiB();
    connection.disconnect();
    malloc_trim(0);
    const long disconnected = residentKiB();
    const QByteArray w = what.toUtf8();
    std::printf("| logo memory | the fetch's peak, %s | %ld MB | | | |\n", w.constData(), (peak - before) / 1024);
    std::printf("| logo memory | held after the fetch, %s: the row, until the query closes | %ld MB | | | |\n",
                w.constData(), (open - closed) / 1024);
    std::printf("| logo memory | held after the fetch, %s: the driver, in the connection, until it disconnects"
                " | %ld MB | | | |\n",
                w.constData(), (closed - disconnected) / 1024);
    std::printf("| logo memory | held after the fetch, %s: anything else | %ld MB | | | |\n", w.constData(),
                (disconnected - before) / 1024);
}

void logoPath()
{
    const QByteArray png = photoPng(QSize(4000, 4000));
    putLogo(png);
    std::vector<double> station, afterFetch, bare, fetch, untilValue, readingValue, untilFirstPiece;
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer clock;
        clock.start();
        {
            FDConnection connection([] { return testDbSettings(); });
            LogoQuery query(QStringLiteral("QLogo"), connection);
            // As the screen does it: decoded while the query reads the value.
            PictureDecoding decoding(kCell);
            query.setPictureArrival([&](QByteArrayView piece) { decoding.add(piece); });
            query.open();
            QElapsedTimer last;
            last.start();
            const QImage picture = decoding.finish();
            afterFetch.push_back(double(last.nsecsElapsed()) / 1e6);
            if (picture.size() != kCell)
                qFatal("the logo did not decode");
        }
        station.push_back(double(clock.nsecsElapsed()) / 1e6);

        clock.restart();
        {
            FDConnection connection([] { return testDbSettings(); });
            LogoQuery query(QStringLiteral("QLogo"), connection);
            query.open();
        }
        fetch.push_back(double(clock.nsecsElapsed()) / 1e6);

        // The same steps as the query's, timed apart: what the driver does before the first
        // piece of the value can be read, and the reading of its pieces, which is all that
        // decoding could overlap.
        {
            FDConnection connection([] { return testDbSettings(); });
            connection.connect();
            clock.restart();
            OdbcStatement stmt(connection.api(), connection.handle());
            stmt.prepare(LogoQuery::SQL);
            stmt.execute();
            const std::vector<OdbcColumn> columns = stmt.describe();
            const auto data = std::find_if(columns.begin(), columns.end(), [](const OdbcColumn& c) {
                return c.name.compare(QLatin1String("LOGO_DATA"), Qt::CaseInsensitive) == 0;
            });
            if (data == columns.end() || !stmt.fetch())
                qFatal("no logo row");
            untilValue.push_back(double(clock.nsecsElapsed()) / 1e6);
            clock.restart();
            qint64 firstPieceNs = -1;
            const auto bytes = stmt.readLong(SQLUSMALLINT(data - columns.begin() + 1), SQL_C_BINARY, LogoQuery::kBlobPiece,
                                             [&](QByteArrayView) {
                                                 if (firstPieceNs < 0)
                                                     firstPieceNs = clock.nsecsElapsed();
                                             });
            if (!bytes || bytes->size() != png.size())
                qFatal("the logo did not arrive whole");
            readingValue.push_back(double(clock.nsecsElapsed()) / 1e6);
            untilFirstPiece.push_back(double(firstPieceNs) / 1e6);
        }

        bare.push_back(bareOdbcFetch(1).front());
    }
    // What the bare client holds at its peak for the row: the driver's buffers and the value.
    long barePeakKiB = 0;
    bareOdbcFetch(1, &barePeakKiB);
    heldAfterFetch(QStringLiteral("the 4000 × 4000 photo-like PNG (%1 MB)").arg(png.size() / 1e6, 0, 'f', 1));
    // A logo as large as a site may store: the same figures, with a value of 300 MB made by the
    // server (what it holds does not depend on whether it is a picture).
    runSql("update voskardt.logos set logo_data = (select string_agg(sha512(int4send(i)), ''::bytea)"
           " from generate_series(1, 300 * 1024 * 1024 / 64) i) where logo_num = 7;\n");
    heldAfterFetch(QStringLiteral("a 300 MiB value"));
    resetLogoTable();
    const Stats s = stats(station), q = stats(bare), f = stats(fetch);
    row("logo path", "connect, fetch and decode the 4000 × 4000 photo-like PNG for the logo cell", s, "ms", "", true);
    row("logo path", "of which waiting for the picture after the last piece", stats(afterFetch), "ms", "", true);
    row("logo path", "connect and fetch alone", f, "ms", "", true);
    row("logo path", "the query's execute and fetch, once connected", stats(untilValue), "ms", "", true);
    row("logo path", "reading the picture's value (256 KiB pieces), which decoding overlaps", stats(readingValue),
        "ms", "", true);
    row("logo path", "of which until its first piece arrives", stats(untilFirstPiece), "ms", "", true);
    row("logo path", "the same row fetched by a bare ODBC client (pyodbc, same driver)", q, "ms", "", true);
    const double ratio = s.median / q.median;
    row("logo path", "ratio station / bare ODBC client", {ratio, 0}, "", "≤ 1.1", ratio <= 1.1);
    std::printf("| logo memory | the bare ODBC client's own peak fetching the same row (%.1f MB) | %ld MB | | | |\n",
                double(png.size()) / 1e6, barePeakKiB / 1024);
}

// A logo as large as a site may store, through the screen itself: what the station holds once it
// runs beyond what it held before, its peak during the start-up, and its peak through a Restart,
// which lets the old picture go before it fetches the new one.
void largeLogo()
{
    qsizetype bytes = 0;
    {
        const QByteArray png = photoPng(QSize(10700, 10700));
        bytes = png.size();
        putLogo(png);
    }
    const QString what = QStringLiteral("10700 × 10700 photo-like PNG (%1 MB)").arg(bytes / 1e6, 0, 'f', 0);
    resetPeak();
    const long before = residentKiB();
    {
        auto screen = runningScreen({1920, 1080});
        if (!guard.errors.isEmpty())
            qFatal("the large logo did not show: %s", qPrintable(guard.errors.join(QStringLiteral("; "))));
        malloc_trim(0);
        const long running = residentKiB(), startPeak = residentKiB("VmHWM:");
        resetPeak();
        auto& login = screen->tree().element(QStringLiteral("RectUserFG"));
        screen->LblRestartClick();
        if (!QTest::qWaitFor([&] { return login.visible() && login.opacity() == 1.0f; }, 120000))
            qFatal("the Restart with the large logo did not come back");
        const long restartPeak = residentKiB("VmHWM:");
        malloc_trim(0);
        const long restarted = residentKiB();
        const QByteArray w = what.toUtf8();
        std::printf("| logo memory | the screen once running, %s: held beyond what it held before | %ld MB | | | |\n",
                    w.constData(), (running - before) / 1024);
        std::printf("| logo memory | the screen's peak, %s: its start-up | %ld MB | | | |\n", w.constData(),
                    (startPeak - before) / 1024);
        std::printf("| logo memory | the screen's peak, %s: a Restart | %ld MB | | | |\n", w.constData(),
                    (restartPeak - before) / 1024);
        std::printf("| logo memory | the screen after the Restart, %s: held beyond what it held before | %ld MB | | | |\n",
                    w.constData(), (restarted - before) / 1024);
    }
    resetLogoTable();
    std::fflush(stdout);
}

// ---- Soak ----

int soak(int restarts)
{
    auto screen = runningScreen({1920, 1080});
    std::printf("| restarts | resident memory |\n|---|---|\n| 0 | %ld KiB |\n", residentKiB());
    auto& login = screen->tree().element(QStringLiteral("RectUserFG"));
    for (int i = 1; i <= restarts; ++i) {
        screen->LblRestartClick();
        if (!QTest::qWaitFor([&] { return login.visible() && login.opacity() == 1.0f; }, 30000)) {
            std::fprintf(stderr, "restart %d did not come back\n", i);
            return 1;
        }
        if (i % 20 == 0)
            std::printf("| %d | %ld KiB |\n", i, residentKiB());
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    PrivateHome home;
    resetLogoTable();
    if (argc > 2 && QByteArray(argv[1]) == "--soak")
        return soak(std::atoi(argv[2]));
    if (argc > 1 && QByteArray(argv[1]) == "--pictures") {
        pictureDecoding();
        hostileDecoders();
        logoPath();
        return 0;
    }
    if (argc > 1 && QByteArray(argv[1]) == "--logo") {
        logoPath();
        largeLogo();
        return 0;
    }
    if (argc > 1 && QByteArray(argv[1]) == "--hostile") {
        hostileDecoders();
        return 0;
    }
    if (argc > 1 && QByteArray(argv[1]) == "--idle") {
        idleCost();
        return 0;
    }

    auto screen = runningScreen({1920, 1080});
    benchScreen = screen.get();
    benchmark::RegisterBenchmark("frame1080", BM_FullFrame)->Args({1920, 1080})->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("frame2160", BM_FullFrame)->Args({3840, 2160})->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("fadestep", BM_FadeStep)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("layout", BM_Layout)->Unit(benchmark::kMicrosecond);
    int gbArgc = 3;
    char arg0[] = "station_bench", reps[] = "--benchmark_repetitions=9", aggr[] = "--benchmark_report_aggregates_only=true";
    char* gbArgv[] = {arg0, reps, aggr, nullptr};
    benchmark::Initialize(&gbArgc, gbArgv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    screen.reset();

    std::printf("\n| Figure | How | Median | Spread | Budget | |\n|---|---|---|---|---|---|\n");
    const auto& r = collector.results;
    const auto find = [&](const char* prefix) {
        for (const auto& [name, s] : r)
            if (name.rfind(prefix, 0) == 0)
                return s;
        return Stats{NAN, NAN};
    };
    const Stats f1 = find("frame1080"), f2 = find("frame2160"), step = find("fadestep"), lay = find("layout");
    row("full frame at 1920 × 1080", "running screen painted into an image", f1, "ms", "≤ 4 ms", f1.median <= 4);
    row("full frame at 3840 × 2160", "same", f2, "ms", "≤ 16 ms", f2.median <= 16);
    row("one fade step at 1920 × 1080", "repaint of one opacity step of `RectLogoDB`", step, "ms", "≤ 1.5 ms", step.median <= 1.5);
    row("layout pass", "whole tree at 1920 × 1080", {lay.median * 1000, lay.spread * 1000}, "µs", "≤ 100 µs", lay.median * 1000 <= 100);
    fadeTiming();
    idleCost();
    pictureDecoding();
    hostileDecoders();
    logoPath();
    largeLogo();
    return 0;
}
