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
    // How often the way not preferred is tried: every `every` turns at first, then, each time
    // it loses, twice as late, at most every `atMost`. `atOnce`: its first trial comes right
    // after the first turn, before any costs are known; otherwise it waits its turn, as later
    // trials do (where the other way is expected to lose, and its trial is dear).
    struct Trials
    {
        int every;
        int atMost;
        bool atOnce;
    };
    // One turn's time says little on a busy machine: each way keeps the mean of its last
    // turns. `batchMargin` is how much of the plain loop's cost the batch may take and still be
    // kept: below 1 it has to be clearly faster, above 1 it is kept unless clearly slower.
    TurnPolicy(double batchMargin, Trials ofPlain, Trials ofBatch)
        : m_batchMargin(batchMargin), m_plainTrials(ofPlain), m_batchTrials(ofBatch), m_tryOtherEvery(ofPlain.every)
    {
    }

    // The ring walk's: the batch kept only where clearly faster, the plain loop tried at once.
    // On a machine whose every processor is taken, the kernel's workers would wait for one:
    // the walk starts plain, and tries the batch only when its turn comes.
    static TurnPolicy forRing(bool busyMachine = false)
    {
        TurnPolicy policy(0.92, {16, 64, true}, {16, 64, !busyMachine});
        policy.force(busyMachine);
        return policy;
    }
    // The threads' (the batch way): kept unless the walk is clearly faster without them, and
    // tried again soon. A trial without them costs much where they pay, so the first waits its
    // turn too (a crowded machine pauses them sooner, by its idle processors); one with them
    // costs little where they do not.
    static TurnPolicy forThreads() { return TurnPolicy(1.1, {16, 64, false}, {2, 4, true}); }

    bool isPlain() const { return m_plain; }

    // After a turn that cost `secondsPerEntry` the way it went: whether the next goes plain.
    // `mayTry` false: the turn is not counted toward a trial of the other way, which it showed
    // could not pay (threads that each had a processor to themselves, say).
    bool afterTurn(double secondsPerEntry, bool mayTry = true)
    {
        double &kept = m_plain ? m_plainCost : m_batchCost;
        kept = kept < 0 ? secondsPerEntry : (kept + secondsPerEntry) / 2;
        bool plain;
        if (m_plainCost < 0)
            plain = m_plainTrials.atOnce;
        else if (m_batchCost < 0)
            plain = !m_batchTrials.atOnce;
        else
            plain = m_batchCost > m_plainCost * m_batchMargin;
        // Each trial the other way loses puts off the next one: on a tree that keeps its shape
        // the walk spends ever fewer turns the slower way.
        if (m_trialTurn || plain != m_preferPlain) {
            const Trials &trials = plain ? m_batchTrials : m_plainTrials;
            m_tryOtherEvery = m_trialTurn && plain == m_preferPlain ? std::min(m_tryOtherEvery * 2, trials.atMost)
                                                                    : trials.every;
        }
        m_trialTurn = false;
        m_preferPlain = plain;
        if (mayTry && ++m_turnsSinceOther >= m_tryOtherEvery) {
            plain = !plain;
            m_turnsSinceOther = 0;
            m_trialTurn = true;
        }
        m_plain = plain;
        return plain;
    }
    // The walk goes one way this turn whatever the costs say (its warmer goes on only through
    // the batch, say): the turn's cost counts for that way.
    void force(bool plain) { m_plain = plain; }

private:
    const double m_batchMargin;
    const Trials m_plainTrials;
    const Trials m_batchTrials;
    bool m_plain = false;
    double m_batchCost = -1; // seconds per entry, the mean of the last turns each way; -1 unknown
    double m_plainCost = -1;
    int m_turnsSinceOther = 0;
    int m_tryOtherEvery;
    bool m_trialTurn = false;
    bool m_preferPlain = false;
};
