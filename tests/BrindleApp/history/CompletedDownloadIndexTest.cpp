// The index of files downloaded before, in memory and on a real file.
#include "BrindleApp/history/CompletedDownloadIndex.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

using Index = CompletedDownloadIndex;

// Exercises an index of downloaded files keyed by the pair of hash and size. Opened without a
// folder, an index keeps its pairs to itself; opened on one, it writes them to an SQLite file that
// a later or second index on the same folder can read. Results come wrapped, so a test checks ok()
// or dereferences the wrapper to reach the answer. The batch query is checked against single
// queries, which serve as the reference.
TEST(CompletedDownloadIndex, PairsAreExactAndStoredOnce)
{
    auto opened = Index::open(std::nullopt);
    ASSERT_TRUE(opened.ok());
    auto index = *opened;
    const QString tth = QStringLiteral("UJZDEGXDNCF32EPF3DHODZDOCIS2JHTLGMXGEDN");
    EXPECT_FALSE(*index->contains(tth, 10));
    ASSERT_TRUE(index->record(tth, 10).ok());
    ASSERT_TRUE(index->record(tth, 10).ok());
    EXPECT_TRUE(*index->contains(tth, 10));
    EXPECT_FALSE(*index->contains(tth, 11));
    EXPECT_FALSE(*index->contains(tth.toLower(), 10));
    // An empty question is valid: it gets an empty set, not an error.
    EXPECT_TRUE(index->matches({}).value().isEmpty());
    const QSet<Index::Identity> asked{{tth, 10}, {tth, 11}};
    EXPECT_EQ(*index->matches(asked), (QSet<Index::Identity>{{tth, 10}}));

    const auto finished = [](FinishedTransfer::Direction direction, std::optional<QString> hash, qint64 size) {
        FinishedTransfer t;
        t.direction = direction;
        t.tth = std::move(hash);
        t.size = size;
        return t;
    };
    using D = FinishedTransfer::Direction;
    // Seeding takes only downloads that have a hash. The upload and the download without one are
    // passed over, while a hash that is set but empty still counts, so the pair of QString() and 3
    // is found below.
    ASSERT_TRUE(index->seed({finished(D::upload, QStringLiteral("UP"), 1), finished(D::download, std::nullopt, 2),
                             finished(D::download, QString(), 3), finished(D::download, QStringLiteral("DOWN"), 4)})
                    .ok());
    EXPECT_FALSE(*index->contains(QStringLiteral("UP"), 1));
    EXPECT_TRUE(*index->contains(QString(), 3));
    EXPECT_TRUE(*index->contains(QStringLiteral("DOWN"), 4));

    // A second index in memory starts empty.
    EXPECT_FALSE(*(*Index::open(std::nullopt))->contains(tth, 10));
}

TEST(CompletedDownloadIndex, PersistsInItsFolderAndAnswersFromManyThreads)
{
    QTemporaryDir dir;
    // Neither level of this path exists yet, so open has to make both.
    const QString folder = dir.path() + QStringLiteral("/history/deeper");
    {
        auto index = *Index::open(folder);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 50; ++i) {
                    EXPECT_TRUE(index->record(QStringLiteral("T%1").arg(t), i).ok());
                    EXPECT_TRUE(*index->contains(QStringLiteral("T%1").arg(t), i));
                }
            });
        // The threads hold the index by reference, so they must be joined before the scope ends
        // and releases it.
        for (auto &th : threads)
            th.join();
    }
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/completed-downloads.sqlite")));
    auto again = *Index::open(folder);
    EXPECT_TRUE(*again->contains(QStringLiteral("T3"), 49));

    // A folder that cannot be made reports the file system's error, not the index's.
    QFile blocker(dir.path() + QStringLiteral("/file"));
    // Opening for writing creates an ordinary file, and no folder can be made beneath that.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    auto refused = Index::open(dir.path() + QStringLiteral("/file/sub"));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(std::holds_alternative<std::error_code>(refused.error()));
}

TEST(CompletedDownloadIndex, ManyAskedAtOnceAnswerAsEachAskedAloneAndTheFileStaysWritable)
{
    QTemporaryDir dir;
    auto index = *Index::open(dir.path());
    QSet<Index::Identity> asked;
    // Hashes repeat while sizes do not: T0 is asked with 0, 100 and 200 but recorded only with 0,
    // and T1 only with 201. Matching by hash alone would therefore find all 300 pairs instead of
    // 100.
    for (int i = 0; i < 300; ++i) {
        const QString tth = QStringLiteral("T%1").arg(i % 100);
        if (i % 3 == 0) {
            ASSERT_TRUE(index->record(tth, i).ok());
        }
        asked.insert({tth, i});
    }
    // One on its way to the writer counts as downloaded; one never seen does not.
    index->expect({QStringLiteral("COMING"), 7});
    asked.insert({QStringLiteral("COMING"), 7});
    asked.insert({QStringLiteral("NEVER"), 7});

    const auto found = index->matches(asked);
    ASSERT_TRUE(found.ok());
    QSet<Index::Identity> alone;
    for (const Index::Identity &i : asked)
        if (*index->contains(i.tth, i.size))
            alone.insert(i);
    EXPECT_EQ(*found, alone);
    // 100 recorded pairs plus the expected one.
    EXPECT_EQ(found->size(), 101);
    EXPECT_TRUE(found->contains({QStringLiteral("COMING"), 7}));

    // The read is over once the answer is given: what is recorded next reaches the file, where
    // another connection sees it.
    ASSERT_TRUE(index->record(QStringLiteral("AFTER"), 1).ok());
    EXPECT_TRUE(*(*Index::open(dir.path()))->contains(QStringLiteral("AFTER"), 1));
}

} // namespace
