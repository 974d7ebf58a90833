#include "Platform/FolderReadAhead.h"

#include <QTest>

#include <algorithm>
#include <sched.h>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// A tree of numbered folders kept in memory: children[n] lists the folders inside folder n.
struct Tree
{
    std::vector<std::vector<int>> children;

    int add(int parent)
    {
        children.emplace_back();
        const int id = int(children.size()) - 1;
        if (parent >= 0)
            children[std::size_t(parent)].push_back(id);
        return id;
    }

    // A chain `depth` deep whose every level also holds `side` leaves: the shape of a deep home.
    static Tree deep(int depth, int side)
    {
        Tree tree;
        int parent = tree.add(-1);
        for (int level = 0; level < depth; ++level) {
            for (int i = 0; i < side; ++i)
                tree.add(parent);
            parent = tree.add(parent);
        }
        return tree;
    }
    // Every folder holds `fanout` folders, `levels` levels down.
    static Tree wide(int levels, int fanout)
    {
        Tree tree;
        std::vector<int> level{tree.add(-1)};
        for (int l = 0; l < levels; ++l) {
            std::vector<int> next;
            for (int parent : level) {
                for (int i = 0; i < fanout; ++i)
                    next.push_back(tree.add(parent));
            }
            level = std::move(next);
        }
        return tree;
    }
};

// What one walk saw: how often each folder was read, and the most folders read by the threads
// that were alive at once.
struct Tally
{
    explicit Tally(std::size_t folders) : reads(folders) {}
    std::vector<std::atomic<int>> reads;
    std::atomic<int> aliveAhead{0};
    std::atomic<int> mostAliveAhead{0};
};

struct Node final : FolderReadAhead::Folder
{
    Node(int id, Tally &tally) : id(id), tally(tally) {}
    ~Node() override
    {
        if (readElsewhere)
            tally.aliveAhead.fetch_sub(1);
    }
    const int id;
    Tally &tally;
    bool readElsewhere = false;
    std::vector<std::shared_ptr<Node>> subfolders; // in listing order
};

class NodeReader final : public FolderReadAhead::Reader
{
public:
    NodeReader(const Tree &tree, Tally &tally, std::thread::id walkThread, int failsAt = -1)
        : m_tree(tree), m_tally(tally), m_walkThread(walkThread), m_failsAt(failsAt)
    {
    }

    void read(FolderReadAhead::Folder &folder, std::vector<std::shared_ptr<FolderReadAhead::Folder>> &ahead) override
    {
        auto &node = static_cast<Node &>(folder);
        m_tally.reads[std::size_t(node.id)].fetch_add(1);
        if (node.id == m_failsAt)
            throw std::runtime_error("unreadable");
        if (std::this_thread::get_id() != m_walkThread) {
            node.readElsewhere = true;
            const int alive = m_tally.aliveAhead.fetch_add(1) + 1;
            for (int most = m_tally.mostAliveAhead.load(); alive > most && !m_tally.mostAliveAhead.compare_exchange_weak(most, alive);) {
            }
        }
        for (int child : m_tree.children[std::size_t(node.id)]) {
            auto subfolder = std::make_shared<Node>(child, m_tally);
            subfolder->placeBelow(node, uint32_t(node.subfolders.size()));
            node.subfolders.push_back(subfolder);
            ahead.push_back(std::move(subfolder));
        }
        std::this_thread::yield();
    }

private:
    const Tree &m_tree;
    Tally &m_tally;
    const std::thread::id m_walkThread;
    const int m_failsAt;
};

// The plain depth-first order, children in listing order, without the folders `skips` names
// and what lies below them.
void plainOrder(const Tree &tree, int id, int skipEvery, std::vector<int> &order)
{
    if (skipEvery > 0 && id % skipEvery == skipEvery - 1)
        return;
    order.push_back(id);
    for (int child : tree.children[std::size_t(id)])
        plainOrder(tree, child, skipEvery, order);
}

} // namespace

class TestFolderReadAhead : public QObject
{
    Q_OBJECT

private slots:
    void walkTakesFoldersUpInItsOwnOrder_data();
    void walkTakesFoldersUpInItsOwnOrder();
    void readingThatThrowsThrowsOnTheWalksThread();
    void threadsFollowTheProcessorsAllowed();
};

void TestFolderReadAhead::walkTakesFoldersUpInItsOwnOrder_data()
{
    QTest::addColumn<int>("shape"); // 0 deep, 1 wide
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("maxAhead");
    QTest::addColumn<int>("skipEvery"); // folders the walk lets go of without taking them up
    QTest::newRow("deep, on the walk's thread only") << 0 << 0 << 8 << 0;
    QTest::newRow("deep, one thread") << 0 << 1 << 8 << 0;
    QTest::newRow("deep, eight threads, two ahead") << 0 << 8 << 2 << 0;
    QTest::newRow("deep, three threads, some let go") << 0 << 3 << 64 << 5;
    QTest::newRow("wide, three threads") << 1 << 3 << 16 << 0;
    QTest::newRow("wide, eight threads, one ahead") << 1 << 8 << 1 << 0;
    QTest::newRow("wide, four threads, some let go") << 1 << 4 << 32 << 3;
}

// Whatever the threads read first, the walk sees each folder once, read once, in its own
// order; and the threads never hold more folders than they are allowed.
void TestFolderReadAhead::walkTakesFoldersUpInItsOwnOrder()
{
    QFETCH(int, shape);
    QFETCH(int, threads);
    QFETCH(int, maxAhead);
    QFETCH(int, skipEvery);
    const Tree tree = shape == 0 ? Tree::deep(300, 4) : Tree::wide(4, 7);
    Tally tally(tree.children.size());
    const std::thread::id walkThread = std::this_thread::get_id();

    std::vector<int> taken;
    {
        FolderReadAhead ahead(std::size_t(threads), maxAhead,
                              [&] { return std::make_unique<NodeReader>(tree, tally, walkThread); });
        NodeReader reader(tree, tally, walkThread);
        std::vector<std::shared_ptr<Node>> stack{std::make_shared<Node>(0, tally)};
        stack.front()->placeAt(0);
        while (!stack.empty()) {
            const std::shared_ptr<Node> node = std::move(stack.back());
            stack.pop_back();
            if (skipEvery > 0 && node->id % skipEvery == skipEvery - 1)
                continue;
            ahead.take(*node, reader);
            taken.push_back(node->id);
            stack.insert(stack.end(), node->subfolders.rbegin(), node->subfolders.rend());
        }
        ahead.stop();
    }

    std::vector<int> expected;
    plainOrder(tree, 0, skipEvery, expected);
    QCOMPARE(taken, expected);
    for (int id : taken)
        QCOMPARE(tally.reads[std::size_t(id)].load(), 1);
    for (const std::atomic<int> &reads : tally.reads)
        QVERIFY(reads.load() <= 1);
    QVERIFY2(tally.mostAliveAhead.load() <= maxAhead, qPrintable(QString::number(tally.mostAliveAhead.load())));
    QCOMPARE(tally.aliveAhead.load(), 0);
    if (threads == 0)
        QCOMPARE(tally.mostAliveAhead.load(), 0);
}

// A reading that fails on another thread fails the walk where it takes that folder up, as it
// would had the walk read it itself; the threads go on and end cleanly.
void TestFolderReadAhead::readingThatThrowsThrowsOnTheWalksThread()
{
    const Tree tree = Tree::deep(200, 3);
    const int failsAt = int(tree.children.size()) / 2;
    for (std::size_t threads : {std::size_t(0), std::size_t(3)}) {
        Tally tally(tree.children.size());
        const std::thread::id walkThread = std::this_thread::get_id();
        std::vector<int> taken;
        bool threw = false;
        {
            FolderReadAhead ahead(threads, 64, [&] { return std::make_unique<NodeReader>(tree, tally, walkThread, failsAt); });
            NodeReader reader(tree, tally, walkThread, failsAt);
            std::vector<std::shared_ptr<Node>> stack{std::make_shared<Node>(0, tally)};
            stack.front()->placeAt(0);
            try {
                while (!stack.empty()) {
                    const std::shared_ptr<Node> node = std::move(stack.back());
                    stack.pop_back();
                    // With threads, one of them reads the failing folder: it is next in the walk.
                    while (threads > 0 && node->id == failsAt && tally.reads[std::size_t(failsAt)].load() == 0)
                        std::this_thread::yield();
                    ahead.take(*node, reader);
                    taken.push_back(node->id);
                    stack.insert(stack.end(), node->subfolders.rbegin(), node->subfolders.rend());
                }
            } catch (const std::runtime_error &) {
                threw = true;
            }
            stack.clear();
        }
        QVERIFY(threw);
        std::vector<int> expected;
        plainOrder(tree, 0, 0, expected);
        expected.resize(std::size_t(std::find(expected.begin(), expected.end(), failsAt) - expected.begin()));
        QCOMPARE(taken, expected);
    }
}

// A walk held to one processor reads everything itself: threads of its own would only take
// turns with it there. With two processors allowed, one thread reads beside it. The same holds
// for readers that judge what they read, however many threads they would take elsewhere.
void TestFolderReadAhead::threadsFollowTheProcessorsAllowed()
{
    if (FolderReadAhead::defaultThreads() == 0)
        QSKIP("no threads on this machine or with the plain walk asked for");
    cpu_set_t all;
    CPU_ZERO(&all);
    QCOMPARE(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE && allowed.size() < 2; ++cpu) {
        if (CPU_ISSET(cpu, &all))
            allowed.push_back(cpu);
    }
    for (std::size_t count : {std::size_t(1), std::size_t(2)}) {
        if (allowed.size() < count)
            continue;
        std::size_t threads = 99;
        std::size_t judging = 99;
        std::thread([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (std::size_t i = 0; i < count; ++i)
                CPU_SET(allowed[i], &some);
            if (sched_setaffinity(0, sizeof some, &some) == 0) {
                threads = FolderReadAhead::threadsForThisThread();
                judging = FolderReadAhead::threadsForJudgingReaders();
            }
        }).join();
        QCOMPARE(threads, count - 1);
        QCOMPARE(judging, count - 1);
    }
}

QTEST_GUILESS_MAIN(TestFolderReadAhead)
#include "tst_FolderReadAhead.moc"
