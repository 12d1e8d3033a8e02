// "Compare with the queue" in the file-list browser, over the real scheduler and queue store:
// progress and summary in the list's status texts, and exactly one final report however the
// comparison ends.
#include "BrindleApp/app/QueueUserReport.h"
#include "BrindleApp/app/UserQueueCommands.h"
#include "BrindleApp/scheduler/SchedulerFixtures.h"
#include "BrindleApp/ui/filelists/FileListQueueMatcher.h"
#include "QueueCore/DCFileListReader.h"
#include "support/InterfaceLanguageTest.h"

#include <QTest>

using namespace schedfixtures;

namespace {
class FileListQueueMatch : public kxtest::InterfaceLanguageTest {};

// Collects what the matcher reports. The sink holds a pointer to this object, so it has to outlive
// every comparison that was given the sink.
struct Reports {
    QStringList progress;
    QStringList finished;
    std::function<void(const QString &, bool)> sink()
    {
        // The flag separates the final report from progress, which lets the tests count final
        // reports exactly.
        return [this](const QString &status, bool done) { (done ? finished : progress).append(status); };
    }
};
}

TEST_F(FileListQueueMatch, ProgressThenTheSummaryOfWhatWasAdded)
{
    use(AppLanguage::russian);
    Rig rig(0);
    rig.add(1, QStringLiteral("alice"));
    rig.add(2, QStringLiteral("alice"));
    const RemoteFileListSource owner{QUuid::createUuid(), hub('A'), QStringLiteral("owner")};
    FileListQueueMatcher matcher(rig.scheduler.get());
    Reports reports;
    // A list of 1500 files in which numbers 3 and 900 are the two queued ones. They lie far apart,
    // so stopping early would miss the second.
    matcher.matchQueue(listOf(1500, {{3, 1}, {900, 2}}), owner, reports.sink());
    ASSERT_TRUE(opsfixtures::until([&] { return !reports.finished.isEmpty(); }));
    // Comparing the whole list also proves that there was only one final report.
    EXPECT_EQ(reports.finished, QStringList{QueueUserReport::match(2, 2, 0, QStringLiteral("owner"))});
    ASSERT_FALSE(reports.progress.isEmpty());
    EXPECT_TRUE(reports.progress.first().startsWith(QStringLiteral("Сравниваем с очередью: "))) << reports.progress.first().toStdString();

    // 512 of 1024 gives 50%. An empty list counts as 100%, which also avoids dividing by zero.
    const struct {
        qint64 examined, total, matched;
        const char *text;
    } cases[] = {
        {512, 1024, 3, "Сравниваем с очередью: 50% · Совпадений: 3"},
        {0, 0, 0, "Сравниваем с очередью: 100% · Совпадений: 0"},
        {1024, 1024, 7, "Сравниваем с очередью: 100% · Совпадений: 7"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FileListQueueMatcher::progress(c.examined, c.total, c.matched), QString::fromUtf8(c.text));
}

TEST_F(FileListQueueMatch, AComparisonThatCannotFinishEndsStoppedOnce)
{
    use(AppLanguage::russian);
    const RemoteFileListSource owner{QUuid::createUuid(), hub('A'), QStringLiteral("owner")};
    {
        // No scheduler to ask.
        FileListQueueMatcher matcher(nullptr);
        Reports reports;
        matcher.matchQueue(listOf(3, {}), owner, reports.sink());
        // Checked without waiting: with no scheduler the final report comes before matchQueue()
        // returns.
        EXPECT_EQ(reports.finished, QStringList{UserQueueCommands::stopped()});
    }
    Rig rig(0);
    rig.add(1, QStringLiteral("alice"));
    // Declared outside the block, so the sink still has its target when the matcher is destroyed.
    Reports reports;
    {
        // The browser closes while a long list is compared.
        FileListQueueMatcher matcher(rig.scheduler.get());
        matcher.matchQueue(listOf(5000, {{4000, 1}}), owner, reports.sink());
    }
    // Gives a second, late report time to arrive; without the pause the count could be right only
    // for the moment.
    QTest::qWait(200);
    ASSERT_EQ(reports.finished.size(), 1);
}
