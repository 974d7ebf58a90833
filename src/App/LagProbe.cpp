/*
 * Measures how long events wait for the main thread during a scan. A second thread posts stamped
 * events, record() turns each into a wait on the main thread, and finish() stops the posting,
 * writes the report and quits the application. The samples are touched on the main thread alone
 * and so need no lock; the two threads share m_running, which is atomic.
 */
#include "App/LagProbe.h"

#include "ViewModels/CleanerViewModel.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

double milliseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

// Returns running totals in milliseconds, so a caller needs two readings to learn what one wait
// cost. Both fields stay at -1 unless the file opens and both numbers are read.
LagProbe::ThreadTimes LagProbe::threadTimes(const QByteArray &schedstatPath)
{
    // "<ns on a processor> <ns waiting on a run queue> <timeslices>"
    ThreadTimes times;
    if (FILE *file = std::fopen(schedstatPath.constData(), "re")) {
        unsigned long long running = 0, runnable = 0;
        if (std::fscanf(file, "%llu %llu", &running, &runnable) == 2) {
            // The kernel counts nanoseconds: 5000000 becomes 5 ms.
            times.running = double(running) / 1e6;
            times.runnable = double(runnable) / 1e6;
        }
        std::fclose(file);
    }
    return times;
}

LagProbe::LagProbe(QString reportPath, CleanerViewModel *viewModel, QObject *parent)
    : QObject(parent)
    , m_reportPath(std::move(reportPath))
    , m_viewModel(viewModel)
{
}

LagProbe::~LagProbe()
{
    // The flag must fall before the join, or the loop would never end; destroying a thread that is
    // still joinable would terminate the process.
    m_running = false;
    if (m_pinger.joinable())
        m_pinger.join();
}

void LagProbe::start()
{
    QMetaObject::invokeMethod(this, [this] {
        connect(m_viewModel, &CleanerViewModel::appStateChanged, this, [this] {
            // Once m_finished is set, later state changes cannot schedule finish() again. While a
            // rescan is awaited, the end of the first scan does not count.
            if (m_viewModel->appState() == CleanerViewModel::AppState::scanning || m_finished || m_awaitingRescan)
                return;
            m_finished = true;
            m_scanEnded = std::chrono::steady_clock::now();
            QTimer::singleShot(afterScan, this, &LagProbe::finish);
        });
        // gettid() names the calling thread, so this has to run inside the queued call and not on
        // the pinger's thread.
        m_mainSchedstat = QByteArray("/proc/self/task/") + QByteArray::number(qint64(gettid())) + "/schedstat";
        // Set before the thread starts, which would otherwise leave its loop at once.
        m_running = true;
        m_scanStarted = std::chrono::steady_clock::now();
        const QPointer<LagProbe> self(this);
        m_pinger = std::thread([this, self] {
            auto next = std::chrono::steady_clock::now();
            while (m_running) {
                // Deadlines advance from the previous deadline, not from the time of waking, so a
                // late wake does not shift the later posts.
                next += interval;
                std::this_thread::sleep_until(next);
                // Read before the stamp, so that the wait counts no time of this thread's own.
                const ThreadTimes atPost = threadTimes(m_mainSchedstat);
                const auto posted = std::chrono::steady_clock::now();
                QMetaObject::invokeMethod(this, [self, posted, atPost] {
                    if (self)
                        self->record(posted, atPost);
                }, Qt::QueuedConnection);
            }
        });
        m_viewModel->startQuickClean();
        if (!m_rescanTrigger.isEmpty())
            watchForRescan();
    }, Qt::QueuedConnection);
}

void LagProbe::watchForRescan()
{
    m_awaitingRescan = true;
    auto *poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this, poll] {
        if (!QFile::exists(m_rescanTrigger))
            return;
        poll->stop();
        poll->deleteLater();
        // Cancelling comes before the flag is cleared, so that a state change sent during the call
        // is not taken for the end of the measured scan.
        m_viewModel->cancelCurrentWork();
        m_awaitingRescan = false;
        m_waits.clear();
        m_scanStarted = std::chrono::steady_clock::now();
        m_viewModel->startQuickClean();
    });
    poll->start(50);
}

void LagProbe::record(std::chrono::steady_clock::time_point posted, ThreadTimes atPost)
{
    // Events still queued when finish() stops the probe are dropped here.
    if (!m_running)
        return;
    // Taken before the kernel's file is read, so that reading it does not lengthen the wait.
    const auto now = std::chrono::steady_clock::now();
    const ThreadTimes atRecord = threadTimes(m_mainSchedstat);
    Wait wait{milliseconds(posted - m_scanStarted) / 1000, milliseconds(now - posted), {}};
    // The difference of two totals: 120 ms running at the post and 150 ms now means 30 ms of work
    // during the wait.
    if (atPost.running >= 0 && atRecord.running >= 0)
        wait.spent = {atRecord.running - atPost.running, atRecord.runnable - atPost.runnable};
    m_waits.push_back(wait);
}

void LagProbe::finish()
{
    m_running = false;
    if (m_pinger.joinable())
        m_pinger.join();
    writeReport();
    QCoreApplication::quit();
}

void LagProbe::writeReport() const
{
    QFile file(m_reportPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    QTextStream out(&file);
    std::vector<double> waits;
    for (const Wait &wait : m_waits)
        waits.push_back(wait.wait);
    std::sort(waits.begin(), waits.end());
    // Picks a sample by rank without interpolating: with five waits the median is index 2, with
    // four also index 2, the upper of the middle pair. The cap keeps the index inside the list.
    const auto at = [&](double q) { return waits.empty() ? 0.0 : waits[std::min(waits.size() - 1, size_t(q * double(waits.size())))]; };
    const auto over = [&](double limit) { return std::count_if(waits.begin(), waits.end(), [limit](double w) { return w > limit; }); };
    out << "scan " << milliseconds(m_scanEnded - m_scanStarted) / 1000 << " s\n";
    out << "samples " << waits.size() << '\n';
    out << "median " << at(0.5) << " ms\n";
    out << "p99 " << at(0.99) << " ms\n";
    out << "worst " << (waits.empty() ? 0.0 : waits.back()) << " ms\n";
    out << "over16 " << over(16) << '\n';
    out << "over50 " << over(50) << '\n';
    out << "candidates " << m_viewModel->candidates().size() << '\n';
    // The longest waits, with when they began (a pause at the scan's end is the review's making)
    // and how the main thread spent them: working, or ready and kept from a processor.
    std::vector<Wait> longest = m_waits;
    std::sort(longest.begin(), longest.end(), [](const Wait &a, const Wait &b) { return a.wait > b.wait; });
    longest.resize(std::min<size_t>(longest.size(), 8));
    for (const Wait &wait : longest) {
        out << "long " << wait.wait << " ms at " << wait.when << " s";
        if (wait.spent.running >= 0)
            out << ": running " << wait.spent.running << " ms, runnable " << wait.spent.runnable << " ms";
        out << '\n';
    }
    // Over every wait longer than 16 ms, the same split summed.
    double overWait = 0, overRunning = 0, overRunnable = 0;
    for (const Wait &wait : m_waits) {
        // A wait without kernel figures is left out of all three sums, so that they cover the same
        // waits.
        if (wait.wait <= 16 || wait.spent.running < 0)
            continue;
        overWait += wait.wait;
        overRunning += wait.spent.running;
        overRunnable += wait.spent.runnable;
    }
    out << "over16split waiting " << overWait << " ms, running " << overRunning << " ms, runnable " << overRunnable << " ms\n";
}
