#pragma once

#include <QObject>
#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

class CleanerViewModel;

// How long the main thread keeps an arriving event waiting while the program scans: a thread
// of its own posts a stamped event to the main thread every 20 ms, as a window manager's ping
// arrives, and the main thread notes how long each one waited. A benchmark only: the program
// runs it when PURLEX_LAG_PROBE names a file, starts one scan at once, quits a second after the
// scan has ended and writes the figures to that file. With a rescan file named as well
// (PURLEX_LAG_PROBE_RESCAN), the first scan runs until that file appears, is then cancelled as
// the Cancel button does, and a second scan is the one measured.
class LagProbe : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds interval{20};
    // The time after the scan in which the review is built and drawn, and still measured.
    static constexpr std::chrono::milliseconds afterScan{1000};

    LagProbe(QString reportPath, CleanerViewModel *viewModel, QObject *parent = nullptr);
    ~LagProbe() override;

    // Starts the scan on the next turn of the main loop, and the probe with it.
    void start();
    // Before start(): the file whose appearance cancels the first scan and starts the next.
    void setRescanTrigger(QString path) { m_rescanTrigger = std::move(path); }

private:
    // Where the main thread's time went, from the kernel's account of it: on a processor, and
    // ready but waiting for one (a thread that is neither is asleep or blocked).
    struct ThreadTimes
    {
        double running = -1; // ms; negative when the kernel does not tell
        double runnable = -1;
    };
    static ThreadTimes threadTimes(const QByteArray &schedstatPath);

    struct Wait
    {
        double when = 0; // s since the scan started
        double wait = 0; // ms
        ThreadTimes spent; // of the wait
    };

    void record(std::chrono::steady_clock::time_point posted, ThreadTimes atPost);
    void finish();
    void writeReport() const;

    void watchForRescan();

    QString m_reportPath;
    QString m_rescanTrigger;
    bool m_awaitingRescan = false;
    CleanerViewModel *m_viewModel;
    std::thread m_pinger;
    std::atomic<bool> m_running{false};
    std::vector<Wait> m_waits;
    QByteArray m_mainSchedstat; // the main thread's /proc/self/task/<tid>/schedstat
    std::chrono::steady_clock::time_point m_scanStarted;
    std::chrono::steady_clock::time_point m_scanEnded;
    bool m_finished = false;
};
