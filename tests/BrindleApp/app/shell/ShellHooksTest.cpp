// The hooks the composition root installs between the stores, over a fake registry and real
// session log and notifications.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/app/shell/ShellHooks.h"
#include "BrindleApp/foundation/SessionLog.h"
#include "BrindleApp/hubdirectory/FavoriteUserStore.h"
#include "BrindleApp/platform/NotificationPoster.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {
// Keeps title and body as one string, so a single comparison pins both. Authorization is granted
// at once, so no notice has to wait for an answer.
class FakePoster : public NotificationPoster {
public:
    void post(const SystemNotification &n) override { posted.append(n.title + QStringLiteral(" | ") + n.body); }
    void requestAuthorization(std::function<void(bool)> completion) override { completion(true); }
    QStringList posted;
};

class FakeRegistry : public ShellHubRegistry {
public:
    // An address that was never inserted yields a default value, which for an optional is empty:
    // the hub is unknown.
    std::optional<HubFacts> hub(const QString &address) const override { return hubs.value(address); }
    std::optional<HubFavorite> favorite(const QString &address) const override
    {
        // value() alone would return a default-built favourite for an unknown address, and the
        // hook could not tell it from a real one without a name.
        if (!favorites.contains(address))
            return std::nullopt;
        return favorites.value(address);
    }
    std::vector<HubFavorite> favoriteHubs() const override { return {}; }
    QString defaultNickname() const override { return {}; }
    int uploadLimit() const override { return limit; }
    void setUploadLimit(int value) override { limit = value; }
    // Records the limit as it stands at the call, so the new value must be set before it is
    // published; the other order would show up as an old number in the list.
    void publishUploadLimit() override { published.append(limit); }

    QHash<QString, std::optional<HubFacts>> hubs;
    QHash<QString, HubFavorite> favorites;
    int limit = 0;
    QList<int> published;
};

const QString kHub = QStringLiteral("adc://127.0.0.1:1511");

class ShellHooksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LanguageSelection::shared().select(AppLanguage::russian);
        // The settings come first because the log and the notifications are both handed a
        // reference to them.
        defaults = std::make_unique<UserDefaults>(config.path());
        log = std::make_unique<SessionLog>(*defaults, logs.path());
        poster = std::make_shared<FakePoster>();
        notices = std::make_unique<SessionNotifications>(*defaults, poster);
        // The kinds are switched on explicitly, so a missing notice or log line below can't come
        // from a setting that was off.
        for (SessionNotice kind : {SessionNotice::privateMessage, SessionNotice::mention, SessionNotice::finishedDownload,
                                   SessionNotice::hubProblem})
            notices->setOn(kind, true);
        for (SessionLogKind kind : {SessionLogKind::downloads, SessionLogKind::uploads, SessionLogKind::system})
            log->setOn(kind, true);
        registry = std::make_shared<FakeRegistry>();
        // The own nickname is an ordinary word, so a plain sentence can contain it and count as a
        // mention.
        registry->hubs.insert(kHub, ShellHubRegistry::HubFacts{QStringLiteral("Тестовый хаб"), QStringLiteral("меня")});
    }
    // Reads a log file once its writes are through. They finish while events are processed, so the
    // loop runs the event loop until nothing is pending or ten seconds have passed.
    QStringList logLines(const QString &relative)
    {
        const QDeadlineTimer deadline(10000);
        while (log->pendingWrites() > 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QFile f(logs.path() + QLatin1Char('/') + relative);
        // A marker instead of an empty list, so that a file never written can't pass for an empty
        // one.
        if (!f.open(QIODevice::ReadOnly))
            return {QStringLiteral("<missing>")};
        QStringList out;
        for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            out.append(line.mid(20)); // without the time stamp
        return out;
    }

    // Members are destroyed in reverse order: the log and the notifications go before the settings
    // they refer to, and the directories go last.
    QTemporaryDir config, logs;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<SessionLog> log;
    std::shared_ptr<FakePoster> poster;
    std::unique_ptr<SessionNotifications> notices;
    std::shared_ptr<FakeRegistry> registry;
};
}

TEST_F(ShellHooksTest, PrivateMessagesAreToldBeforeMentionsAndOwnLinesNever)
{
    const auto hook = ShellHooks::chatLines(log.get(), notices.get(), registry);
    // One batch with four cases: a mention in the open chat, an own private answer, a line without
    // the nickname, and a private message. The private one stands last here but must be posted
    // first.
    hook(kHub, {{1, std::nullopt, QStringLiteral("анна"), QStringLiteral("привет, меня зовут?"), false},
                {2, QStringLiteral("борис"), QStringLiteral("я"), QStringLiteral("свой ответ"), true},
                {3, std::nullopt, QStringLiteral("вера"), QStringLiteral("ничего о нике"), false},
                {4, QStringLiteral("борис"), QStringLiteral("борис"), QStringLiteral("лично"), false}});
    EXPECT_EQ(poster->posted, (QStringList{QStringLiteral("борис на «Тестовый хаб» | лично"),
                                           QStringLiteral("анна на «Тестовый хаб» | привет, меня зовут?")}));

    // A hub with no store, or a registry that is gone: logged, not told.
    poster->posted.clear();
    hook(QStringLiteral("adc://127.0.0.1:9"), {{5, QStringLiteral("x"), QStringLiteral("x"), QStringLiteral("y"), false}});
    const auto orphan = ShellHooks::chatLines(log.get(), notices.get(), std::weak_ptr<ShellHubRegistry>());
    orphan(kHub, {{6, QStringLiteral("x"), QStringLiteral("x"), QStringLiteral("y"), false}});
    EXPECT_TRUE(poster->posted.isEmpty());
}

TEST_F(ShellHooksTest, HubProblemsAreTitledByTheFavouriteAndLogged)
{
    const QString named = QStringLiteral("adc://127.0.0.1:2"), unnamed = QStringLiteral("adc://127.0.0.1:3");
    registry->favorites.insert(named, HubFavorite{named, {}, {}, QStringLiteral("Свой хаб")});
    registry->favorites.insert(unnamed, HubFavorite{unnamed, {}, {}, QString()});
    struct Case {
        QString hub;
        QString title;
    };
    // The title is the favourite's name. An empty name or no favourite at all falls back to the
    // address, even for kHub, which the registry knows under a name of its own.
    const Case cases[] = {{named, QStringLiteral("Свой хаб")}, {unnamed, unnamed}, {kHub, kHub}};
    QStringList logged;
    for (const Case &c : cases) {
        // One notice per kind within the hold: a fresh notifications object per case.
        notices = std::make_unique<SessionNotifications>(*defaults, poster);
        // The hook is built inside the loop because it holds a plain pointer to the notifications,
        // and the object of the previous round is gone by now.
        ShellHooks::hubProblem(log.get(), notices.get(), registry)(c.hub, QStringLiteral("отказ"));
        EXPECT_EQ(poster->posted.value(poster->posted.size() - 1), c.title + QStringLiteral(" | отказ")) << c.hub.toStdString();
        // The log names the hub by its address whatever the title was, and keeps the three entries
        // in the order of the calls.
        logged.append(QLatin1Char('[') + c.hub + QStringLiteral("] отказ"));
    }
    EXPECT_EQ(logLines(QStringLiteral("Система/system.log")), logged);
}

TEST_F(ShellHooksTest, FinishedTransfersAreLoggedWithADashForNobody)
{
    const auto hook = ShellHooks::finishedTransfer(notices.get(), log.get());
    FinishedTransfer download;
    download.name = QStringLiteral("a.iso");
    download.size = 512;
    // 125 seconds are written as 2 minutes and 5 seconds; the 3 seconds of the second download get
    // no minutes part.
    download.elapsed = 125;
    download.users = {{QStringLiteral("x"), kHub}, {QStringLiteral("y"), kHub}};
    hook(download);
    download.name = QStringLiteral("b.iso");
    // The same record is used again, so the users must be cleared for the dash to appear.
    download.users.clear();
    download.elapsed = 3;
    download.size = 1;
    hook(download);
    FinishedTransfer upload;
    upload.direction = FinishedTransfer::Direction::upload;
    upload.name = QStringLiteral("c.txt");
    // The upload's size is left unset and 2 bytes still appear in its line: uploads are logged by
    // what was transferred, downloads here by their size. The sizes 1 and 2 also check two Russian
    // plural forms.
    upload.transferred = 2;
    hook(upload);

    EXPECT_EQ(logLines(QStringLiteral("Загрузки/downloads.log")),
              (QStringList{QStringLiteral("a.iso · 512 байт · от x, y · 2 мин 5 с"), QStringLiteral("b.iso · 1 байт · от — · 3 с")}));
    EXPECT_EQ(logLines(QStringLiteral("Отдача/uploads.log")), QStringList{QStringLiteral("c.txt · 2 байта · —")});
    // Only the first download is told: the second falls in the same kind's hold; uploads never.
    EXPECT_EQ(poster->posted, QStringList{QStringLiteral("Загрузка завершена | a.iso")});
}

TEST_F(ShellHooksTest, UploadLimitsOutOfRangeAreIgnoredAndTheSameValuePushedOnce)
{
    const auto hook = ShellHooks::uploadLimit(registry);
    // Starting from 0, the first two values are out of range and 0 changes nothing. Then 500 is
    // published, its repeat is not, 1'000'000 is still accepted as the upper bound, and the last
    // value is ignored.
    for (int value : {1'000'001, -1, 0, 500, 500, 1'000'000, 1'000'001})
        hook(value);
    EXPECT_EQ(registry->published, (QList<int>{500, 1'000'000}));
    // The rejected last value must not have been stored either, which the published list alone
    // would not show.
    EXPECT_EQ(registry->limit, 1'000'000);
    ShellHooks::uploadLimit(std::weak_ptr<ShellHubRegistry>())(7); // a registry that is gone: nothing
}

TEST_F(ShellHooksTest, NoticesAboutWhatIsOnScreenAreWithheldOnlyWhileActive)
{
    WorkspaceTabs tabs;
    // Captured by reference, so flipping it later changes the answers of the filter already built.
    // The filter likewise follows the tabs as they change.
    bool active = true;
    const auto showing = ShellHooks::noticeFilter(&tabs, [&active] { return active; });
    // A private message carries both hub and nickname and is matched against the open
    // conversation. A mention has just the hub, and a finished download has neither.
    const SessionNoticeRequest pm{SessionNotice::privateMessage, {}, {}, kHub, QStringLiteral("борис")};
    const SessionNoticeRequest mention{SessionNotice::mention, {}, {}, kHub, std::nullopt};
    const SessionNoticeRequest done{SessionNotice::finishedDownload, {}, {}, std::nullopt, std::nullopt};

    tabs.setSection(WorkspaceSection::messages);
    tabs.setSelectedConversation(WorkspaceConversation{kHub, QStringLiteral("борис")});
    EXPECT_TRUE(showing(pm));
    tabs.setSelectedConversation(WorkspaceConversation{kHub, QStringLiteral("вера")});
    // The section and the hub are still right, but another person's conversation is open, so the
    // notice may go out.
    EXPECT_FALSE(showing(pm));
    tabs.setSection(WorkspaceSection::hubs);
    tabs.setSelectedHub(kHub);
    EXPECT_TRUE(showing(mention));
    EXPECT_FALSE(showing(done));
    // A hub's problem is on screen only on that hub's own page, not in the Hubs section as such.
    const SessionNoticeRequest problem{SessionNotice::hubProblem, {}, {}, kHub, std::nullopt};
    EXPECT_TRUE(showing(problem));
    // The section stays on hubs and only the selected page goes away.
    tabs.setSelectedHub(std::nullopt);
    EXPECT_FALSE(showing(problem));
    tabs.setSection(WorkspaceSection::finished);
    EXPECT_TRUE(showing(done));
    // The finished section is still open, so this alone turns the answer around.
    active = false;
    EXPECT_FALSE(showing(done));
}

TEST_F(ShellHooksTest, OnlyAFavouriteWithTheAlwaysGrantFlagGetsASlotAndEiskaltHoldsAutoConnect)
{
    // Held by a pointer so that the store can be destroyed before the hook is asked again.
    auto people = std::make_unique<FavoriteUserStore>(*defaults);
    const QDateTime now = QDateTime::currentDateTime();
    ASSERT_TRUE(people->add(QStringLiteral("анна"), kHub, QStringLiteral("Хаб"), true, now));
    // Both people are added in the same way, so the grant flag set below is the one difference
    // between them: being a favourite is not enough for a slot.
    ASSERT_TRUE(people->add(QStringLiteral("борис"), kHub, QStringLiteral("Хаб"), true, now));
    // The keys are copies and stay usable after the store is gone.
    const FavoriteUserKey anna = people->users().at(0).key(), boris = people->users().at(1).key();
    people->setGrantsSlot(true, anna);
    const auto grants = ShellHooks::alwaysGrants(people.get());
    EXPECT_TRUE(grants(anna));
    EXPECT_FALSE(grants(boris));
    EXPECT_FALSE(grants({QStringLiteral("вера"), anna.hub}));
    people.reset();
    // The hook outlives the store here and must notice its end, answering no instead of reaching
    // into a destroyed object.
    EXPECT_FALSE(grants(anna));

    // The check is run at each call, not once when the hook is made: while the other client runs
    // the answer is the reason for waiting, afterwards it is empty and connecting may go on.
    bool running = true;
    const auto holds = ShellHooks::holdsAutoConnect([&running] { return running; });
    EXPECT_EQ(holds(), QStringLiteral("закрытия EiskaltDC++, иначе хабы увидят клона"));
    running = false;
    EXPECT_FALSE(holds());
}
