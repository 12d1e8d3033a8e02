// A long random mix of every queue operation; after each step every index is recomputed from the
// entries alone and compared, the queue order is checked against a plain list, and no person's
// counter may fall.
#include "BrindleApp/queue/DownloadQueue.h"
#include "QueueFixtures.h"
#include "QueueIndexCheck.h"

#include <QHashSeed>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using namespace queuefixtures;
using State = SingleDownloadState;
using Reason = SingleDownloadPauseReason;

// Drives a DownloadQueue with operations drawn from a seeded generator and keeps m_order, a plain
// id list updated next to each insert, remove and dropFinished, as the expected queue order. run()
// picks an operation, apply() carries it out, and then the indexes, the order and the counters are
// checked before the next step. Random choices, including ids, must come from m_rng, or a seed
// would stop replaying the same run.
class Mix {
public:
    explicit Mix(unsigned seed) : m_rng(seed) {}

    void run(int steps)
    {
        for (int step = 0; step < steps; ++step) {
            // Copied before the operation so each counter can be compared across one step. People
            // whose counter disappears in that step are skipped below, since a dropped counter has
            // no value to compare.
            const auto versions = m_q.routeScheduleVersions();
            // Gives 0 to 14. Both 0 and 1 insert, so inserting is twice as likely as any other
            // operation, and 14 falls to the default branch of apply.
            const int op = pick(15);
            apply(op);
            SCOPED_TRACE(testing::Message() << "step " << step << " op " << op);
            expectConsistent(m_q);
            // A failed check inside a helper does not leave this function by itself, so the run
            // stops here; otherwise one broken index would be reported again at each later step.
            if (testing::Test::HasFatalFailure() || testing::Test::HasNonfatalFailure())
                return;
            std::vector<QUuid> ordered;
            for (const auto &e : m_q.ordered())
                ordered.push_back(e.id());
            ASSERT_EQ(ordered, m_order);
            for (auto it = versions.constBegin(); it != versions.constEnd(); ++it)
                if (m_q.routeScheduleVersions().contains(it.key())) {
                    ASSERT_GE(m_q.routeScheduleVersion(it.key()), it.value());
                }
        }
    }

private:
    // Returns 0 to n - 1, so n must be at least 1. Callers that index into a container check first
    // that it is not empty.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    // Ids come from the seeded generator too, so one seed always replays one run.
    QUuid newId()
    {
        const auto word = [this] { return quint32(m_rng()); };
        // The words are drawn into named variables, one declarator after another, because C++
        // leaves the order of evaluating function arguments open and the id must be the same on
        // each replay. Four 32-bit words fill all 128 bits.
        const quint32 a = word(), b = word(), c = word(), d = word();
        return QUuid(a, quint16(b >> 16), quint16(b), uchar(c >> 24), uchar(c >> 16), uchar(c >> 8), uchar(c),
                     uchar(d >> 24), uchar(d >> 16), uchar(d >> 8), uchar(d));
    }
    bool coin() { return pick(2) == 0; }

    QString hub() { return QStringList{hub1, hub2, QStringLiteral("adc://hub3.example:411/")}[pick(3)]; }
    QString nick()
    {
        // Two spellings of one name keep the canonical comparison busy.
        static const QStringList names{QStringLiteral("anna"), QStringLiteral("bob"), QStringLiteral("carl"),
                                       QStringLiteral("dora"), QStringLiteral("Jos\u00e9"),
                                       QStringLiteral("Jose\u0301"), QStringLiteral("eve-long-nickname-x")};
        return names[pick(int(names.size()))];
    }
    // One source in four has no hub, which is what fills the awaited names that meet later looks
    // for.
    DownloadSource someSource() { return source(pick(4) == 0 ? QString() : hub(), nick(), QStringLiteral("p%1").arg(pick(3))); }

    std::vector<DownloadSource> someSources()
    {
        std::vector<DownloadSource> list;
        const int n = pick(4);
        for (int i = 0; i < n; ++i) {
            const auto s = someSource();
            // Drops exact repeats, so the list can end up shorter than n; with n at 0 it is empty,
            // and entries without any source occur as well.
            if (std::find(list.begin(), list.end(), s) == list.end())
                list.push_back(s);
        }
        return list;
    }

    State someState()
    {
        switch (pick(8)) {
        case 0: return State::selected();
        case 1: return State::connecting(pick(100));
        case 2: return State::transferring(pick(100));
        case 3: return State::paused(pick(100), Reason(pick(6)));
        case 4: return State::completed();
        case 5: return State::failed(SingleDownloadFailure::timeout);
        case 6: return State::cancelled();
        default: return State::authorized();
        }
    }

    QUuid someId()
    {
        // The empty check comes first and short-circuits, as pick(0) would ask for an impossible
        // range. Otherwise one call in ten returns an unknown id, so each operation also meets
        // entries that do not exist.
        if (m_q.count() == 0 || pick(10) == 0)
            return newId();
        return m_q.idAt(pick(int(m_q.count())));
    }
    QSet<QUuid> someIds()
    {
        QSet<QUuid> ids;
        const int n = pick(4);
        for (int i = 0; i < n; ++i)
            ids.insert(someId());
        return ids;
    }

    void apply(int op)
    {
        switch (op) {
        case 0:
        case 1: insert(); break;
        case 2: {
            const QSet<QUuid> ids = someIds();
            QSet<QUuid> running;
            if (pick(5) == 0)
                running.insert(someId());
            const auto removed = m_q.remove(ids, running);
            // A refused removal takes nothing out, so the reference list changes only on success
            // and only by the entries the queue says it removed.
            if (removed)
                for (const auto &e : *removed)
                    std::erase(m_order, e.id());
            break;
        }
        case 3: {
            const auto e = m_q.find(someId());
            if (!e)
                break;
            auto job = e->job;
            // Failed, completed and cancelled are final: no job leaves them.
            if (job.state.isUnfinished())
                job.state = someState();
            if (coin()) {
                // A rename to a path nobody holds, as the callers that move entries check first.
                const QString name = QStringLiteral("renamed-%1").arg(++m_names);
                job.destination = SingleDownloadDestination{QStringLiteral("/d"), name};
            }
            // The last argument ranges from -2 to 2, so negative elapsed times are fed in as well.
            m_q.update(job, std::nullopt, coin() ? std::optional(PartialLayout::ranges) : std::nullopt,
                       std::nullopt, double(pick(5)) - 2);
            break;
        }
        case 4: m_q.setPriority(QueuePriority(pick(6)), someIds()); break;
        case 5: m_q.setHeld(coin(), someIds()); break;
        case 6: m_q.setProblem(coin() ? std::optional<QString>(QStringLiteral("x%1").arg(pick(2))) : std::nullopt, someId()); break;
        case 7: m_q.releaseRestartHolds(); break;
        case 8: {
            // The finished ids are gathered before the call, because afterwards the entries are
            // gone and could not be asked for their state.
            QSet<QUuid> finished;
            for (const auto &e : m_q.entries())
                if (e.job.state.kind() == State::Kind::completed)
                    finished.insert(e.id());
            m_q.dropFinished();
            std::erase_if(m_order, [&](const QUuid &id) { return finished.contains(id); });
            break;
        }
        case 9: m_met += m_q.meet(nick(), pick(5) == 0 ? QString() : hub(),
                                  coin() ? std::optional(nick()) : std::nullopt, newId())
                             .size();
            break;
        case 10: {
            const auto offered = someSources();
            // Names one of the entry's own sources at random, which may be the one in use. Half of
            // the calls pass an empty chooser instead, so a full entry is tried both ways.
            const DownloadQueue::Chooser chooser = [this](const DownloadQueueEntry &e, const DownloadSource &) {
                return e.sources.empty() ? std::nullopt : std::optional(e.sources[size_t(pick(int(e.sources.size())))]);
            };
            m_q.addSources(offered, someId(), coin() ? chooser : DownloadQueue::Chooser());
            break;
        }
        case 11: m_q.removePerson(nick(), [this](const DownloadQueueEntry &, const DownloadSource &) { return pick(4) == 0; });
            break;
        case 12: {
            const auto e = m_q.find(someId());
            if (e && !e->sources.empty())
                (void)m_q.switchSource(e->id(), e->sources[size_t(pick(int(e->sources.size())))], newId());
            break;
        }
        case 13: m_q.forgetBytes(someId()); break;
        default: {
            const auto e = m_q.find(someId());
            if (!e)
                break;
            auto copy = *e;
            // Reorders the sources and sometimes drops the last one, so rewrite sees both a pure
            // change of order and a person leaving the entry.
            std::shuffle(copy.sources.begin(), copy.sources.end(), m_rng);
            if (coin() && !copy.sources.empty())
                copy.sources.pop_back();
            m_q.rewrite(copy);
            break;
        }
        }
        m_peak = std::max(m_peak, m_q.count());
        // Marks are drained only now and then, so they pile up over several steps and a change
        // followed by a removal can fall between two drains.
        if (pick(7) == 0)
            m_q.takeUnsaved();
        if (pick(7) == 0)
            m_q.takeTouched();
    }

    void insert()
    {
        Spec spec;
        // Only 150 names and 12 content numbers are in play, so over a long run targets collide
        // and entries share content. Refused inserts are expected and leave m_order alone.
        spec.name = QStringLiteral("n%1.bin").arg(pick(150));
        spec.sources = someSources();
        spec.state = someState();
        spec.content = quint64(pick(12));
        spec.size = 1000 + pick(2);
        spec.order = pick(50);
        // Starts at 1, so the value 0 reaches the queue only through setPriority, which draws from
        // 0 to 5.
        spec.priority = QueuePriority(1 + pick(5));
        spec.destination = pick(6) != 0;
        if (pick(3) == 0)
            spec.current = RemoteFileListSource{newId(), coin() ? hub() : QString(), nick()};
        auto e = entry(spec);
        e.job.id = newId();
        e.restartHold = pick(4) == 0;
        // Sometimes an id that was removed before comes back.
        if (!m_removedIds.empty() && pick(6) == 0)
            e.job.id = m_removedIds[size_t(pick(int(m_removedIds.size())))];
        const QUuid id = e.id();
        if (m_q.insert(std::move(e))) {
            // An accepted id belongs at the back. Erasing it first keeps the list free of repeats
            // should the id already be there.
            std::erase(m_order, id);
            m_order.push_back(id);
        }
        for (const QUuid &seen : m_order)
            if (pick(50) == 0)
                m_removedIds.push_back(seen);
    }

    std::mt19937 m_rng;
    // The capacity is set to 400, far below the default.
    DownloadQueue m_q{400};
    std::vector<QUuid> m_order;
    std::vector<QUuid> m_removedIds;
    int m_names = 0;

public:
    qsizetype m_peak = 0;
    size_t m_met = 0;
    // What a run leaves behind, to tell two runs apart.
    std::vector<QUuid> order() const { return m_order; }
};

// Hashes of ids (the queue's own sets and maps) are seeded per process unless told otherwise;
// a fixed seed keeps their order, and so the run, the same in every process.
struct FixedHashSeed {
    FixedHashSeed() { QHashSeed::setDeterministicGlobalSeed(); }
    ~FixedHashSeed() { QHashSeed::resetRandomGlobalSeed(); }
};

TEST(DownloadQueueRandom, OneSeedAlwaysReplaysOneRun)
{
    // Must come before any Mix: the queues are then filled under the fixed seed, and being
    // destroyed in reverse order they are gone before the random seed returns.
    const FixedHashSeed fixed;
    for (unsigned seed : {2u, 7u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Mix first(seed), again(seed);
        first.run(600);
        again.run(600);
        // Compares the final order and two totals, which depend on the whole sequence of random
        // draws, so a single stray source of randomness is likely to show.
        EXPECT_EQ(first.order(), again.order());
        EXPECT_EQ(first.m_peak, again.m_peak);
        EXPECT_EQ(first.m_met, again.m_met);
    }
}

// One seed a test: each is a separate process ctest can run beside the others, so a slow
// (sanitizer) build under load finishes them within the per-test limit.
class DownloadQueueRandomSeeds : public testing::TestWithParam<unsigned> {};

TEST_P(DownloadQueueRandomSeeds, EveryIndexMatchesARecomputation)
{
    const FixedHashSeed fixed;
    Mix mix(GetParam());
    mix.run(2500);
    // A failed run stops early, and its peak and meeting totals would then fail too and distract
    // from the real cause.
    if (HasFailure())
        return;
    // The mix must reach a queue of some size and actually meet waiting entries.
    EXPECT_GE(mix.m_peak, 25);
    EXPECT_GT(mix.m_met, 0u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, DownloadQueueRandomSeeds, testing::Values(1u, 2u, 3u, 20u));

} // namespace
