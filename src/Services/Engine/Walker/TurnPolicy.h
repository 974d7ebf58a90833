#pragma once

#include <algorithm>
#include <cstddef>

// Where a walk can keep little in flight (a deep tree of small folders, say), handing the work
// to the kernel's workers costs more than it saves, and the plain loop's calls on the walk's
// thread are faster. The walk takes turns of kTurnEntries entries, times each, and counts
// through the batch or on its own, whichever was faster per entry; now and then it tries the
// other way again, as the tree's shape changes.
class TurnPolicy
{
public:
    static constexpr std::size_t kTurnEntries = 4096;
    static constexpr int kTryOtherEvery = 16;
    static constexpr int kTryOtherAtMost = 64;
    // One turn's time says little on a busy machine: each way keeps the mean of its last
    // turns, and the batch has to be clearly faster to be kept, since it is the one that
    // suffers most from a crowded processor.
    static constexpr double kBatchMargin = 0.92;

    bool isPlain() const { return m_plain; }

    // After a turn that cost `secondsPerEntry` the way it went: whether the next goes plain.
    bool afterTurn(double secondsPerEntry)
    {
        double &kept = m_plain ? m_plainCost : m_batchCost;
        kept = kept < 0 ? secondsPerEntry : (kept + secondsPerEntry) / 2;
        bool plain;
        if (m_plainCost < 0)
            plain = true;
        else if (m_batchCost < 0)
            plain = false;
        else
            plain = m_batchCost > m_plainCost * kBatchMargin;
        // Each trial the other way loses puts off the next one: on a tree that keeps its shape
        // the walk spends ever fewer turns the slower way.
        if (m_trialTurn)
            m_tryOtherEvery = plain == m_preferPlain ? std::min(m_tryOtherEvery * 2, kTryOtherAtMost) : kTryOtherEvery;
        m_trialTurn = false;
        m_preferPlain = plain;
        if (++m_turnsSinceOther >= m_tryOtherEvery) {
            plain = !plain;
            m_turnsSinceOther = 0;
            m_trialTurn = true;
        }
        m_plain = plain;
        return plain;
    }
    // The walk needs the batch this turn whatever it costs (its warmer goes on only there).
    void forceBatch() { m_plain = false; }

private:
    bool m_plain = false;
    double m_batchCost = -1; // seconds per entry, the mean of the last turns each way; -1 unknown
    double m_plainCost = -1;
    int m_turnsSinceOther = 0;
    int m_tryOtherEvery = kTryOtherEvery;
    bool m_trialTurn = false;
    bool m_preferPlain = false;
};
