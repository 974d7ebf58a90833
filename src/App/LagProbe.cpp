#include "App/LagProbe.h"

#include "ViewModels/CleanerViewModel.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

namespace {

double milliseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

LagProbe::LagProbe(QString reportPath, CleanerViewModel *viewModel, QObject *parent)
    : QObject(parent)
    , m_reportPath(std::move(reportPath))
    , m_viewModel(viewModel)
{
}

LagProbe::~LagProbe()
{
    m_running = false;
    if (m_pinger.joinable())
        m_pinger.join();
}

void LagProbe::start()
{
    QMetaObject::invokeMethod(this, [this] {
        connect(m_viewModel, &CleanerViewModel::appStateChanged, this, [this] {
            if (m_viewModel->appState() == CleanerViewModel::AppState::scanning || m_finished || m_awaitingRescan)
                return;
            m_finished = true;
            m_scanEnded = std::chrono::steady_clock::now();
            QTimer::singleShot(afterScan, this, &LagProbe::finish);
        });
        m_running = true;
        m_scanStarted = std::chrono::steady_clock::now();
        const QPointer<LagProbe> self(this);
        m_pinger = std::thread([this, self] {
            auto next = std::chrono::steady_clock::now();
            while (m_running) {
                next += interval;
                std::this_thread::sleep_until(next);
                const auto posted = std::chrono::steady_clock::now();
                QMetaObject::invokeMethod(this, [self, posted] {
                    if (self)
                        self->record(posted);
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
        m_viewModel->cancelCurrentWork();
        m_awaitingRescan = false;
        m_waits.clear();
        m_scanStarted = std::chrono::steady_clock::now();
        m_viewModel->startQuickClean();
    });
    poll->start(50);
}

void LagProbe::record(std::chrono::steady_clock::time_point posted)
{
    if (m_running)
        m_waits.emplace_back(milliseconds(posted - m_scanStarted) / 1000, milliseconds(std::chrono::steady_clock::now() - posted));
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
    for (const auto &[when, wait] : m_waits)
        waits.push_back(wait);
    std::sort(waits.begin(), waits.end());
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
    // The longest waits, with when they began: a pause at the scan's end is the review's making.
    std::vector<std::pair<double, double>> longest = m_waits;
    std::sort(longest.begin(), longest.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    longest.resize(std::min<size_t>(longest.size(), 8));
    for (const auto &[when, wait] : longest)
        out << "long " << wait << " ms at " << when << " s\n";
}
