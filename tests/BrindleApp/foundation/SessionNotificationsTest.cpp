/*
 * Checks the gate that decides whether a session notice becomes a system notification, using a
 * poster that records instead of showing and a clock moved by hand. Whether tell() posts depends
 * on the kind's switch, the system's permission, what the user is looking at and a ten-second
 * hold. The counters tell the outcomes apart: a notice that is switched off or refused by the
 * system is not counted, one that is held or already in view counts as withheld. Switching a kind
 * on is what asks for permission, and the answer comes later through a callback.
 */
#include "BrindleApp/foundation/SessionNotifications.h"

#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/platform/DBusNotificationPoster.h"
#include "support/FullDisk.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
// Stands for a system that has to be asked. It stores the completion and does not call it, so a
// test decides when the answer comes, what it is, or that none comes at all.
class FakePoster : public NotificationPoster {
public:
    void post(const SystemNotification &n) override { posted.append(n); }
    void requestAuthorization(std::function<void(bool)> completion) override
    {
        ++asked;
        pending = std::move(completion);
    }
    QList<SystemNotification> posted;
    int asked = 0;
    std::function<void(bool)> pending;
};

// The settings and the poster belong to the fixture and outlive a gate, so calling make() again
// acts like a new start of the program with the same stored settings.
class SessionNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        defaults = std::make_unique<UserDefaults>(dir.path());
        poster = std::make_shared<FakePoster>();
    }
    std::unique_ptr<SessionNotifications> make()
    {
        // The lambda reads the member at each call, so moving now also moves the time for gates
        // made earlier.
        return std::make_unique<SessionNotifications>(*defaults, poster, [this] { return now; });
    }
    static SessionNoticeRequest request(SessionNotice kind)
    {
        return {kind, QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("adc://h:1"), std::nullopt};
    }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<FakePoster> poster;
    std::chrono::steady_clock::time_point now{};
};
}

// The 10-second hold, per kind, counted from the last notice actually posted.
TEST_F(SessionNotificationsTest, HoldOfTenSecondsPerKind)
{
    struct Step {
        std::chrono::milliseconds at; // since the start
        SessionNotice kind;
        bool posted;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    const auto pm = SessionNotice::privateMessage;
    const auto fd = SessionNotice::finishedDownload;
    // The second row tells the two ways of counting apart: at 10 s the last posted notice is 10 s
    // old but the withheld one only 1 s, and it posts. It also shows that exactly ten seconds is
    // enough, while 9999 ms is not.
    const Case cases[] = {
        {"second within the hold is withheld, one after it posts", {{0s, pm, true}, {3s, pm, false}, {11s, pm, true}}},
        {"held-back notices do not extend the hold", {{0s, pm, true}, {9s, pm, false}, {10s, pm, true}}},
        {"just under ten seconds is still held", {{0s, pm, true}, {9999ms, pm, false}}},
        {"kinds are held apart", {{0s, pm, true}, {0s, fd, true}, {500ms, fd, false}, {500ms, pm, false}}},
    };
    for (const Case &c : cases) {
        // A new gate for each row, so that the counters start at zero and no hold is carried over
        // from the row before.
        auto n = make();
        n->setOn(pm, true);
        n->setOn(fd, true);
        const auto start = now;
        int posted = 0, withheld = 0;
        for (const Step &s : c.steps) {
            now = start + s.at;
            EXPECT_EQ(n->tell(request(s.kind)), s.posted) << c.name << " at " << s.at.count();
            (s.posted ? posted : withheld)++;
        }
        EXPECT_EQ(n->posted(), posted) << c.name;
        EXPECT_EQ(n->withheld(), withheld) << c.name;
        now += 1h;
    }
}

TEST_F(SessionNotificationsTest, SwitchesPermissionAndWhatTheUserSees)
{
    auto n = make();
    // Off: nothing counted.
    EXPECT_FALSE(n->tell(request(SessionNotice::mention)));
    EXPECT_EQ(n->posted() + n->withheld(), 0);

    // Switching on asks the system once; while it has not answered, notices still go out.
    n->setOn(SessionNotice::mention, true);
    EXPECT_EQ(poster->asked, 1);
    EXPECT_FALSE(n->allowed().has_value());
    EXPECT_TRUE(n->tell(request(SessionNotice::mention)));

    // The user looks at it: withheld, and the hold is not started.
    now += 1h;
    n->setIsShowing([](const SessionNoticeRequest &r) { return r.kind == SessionNotice::mention; });
    EXPECT_FALSE(n->tell(request(SessionNotice::mention)));
    EXPECT_EQ(n->withheld(), 1);
    n->setIsShowing({});
    // The clock has not moved since the withheld notice. Had that one started a hold, this one
    // would be held back.
    EXPECT_TRUE(n->tell(request(SessionNotice::mention)));

    // The system refuses: every notice is dropped uncounted, and it is never asked again.
    poster->pending(false);
    EXPECT_EQ(n->allowed(), std::optional<bool>(false));
    EXPECT_EQ(defaults->boolValue(SessionNotifications::allowedKey()), std::optional<bool>(false));
    // The hold is over after an hour, so the refusal is the one reason left for the false below. A
    // held notice would also have raised the withheld count.
    now += 1h;
    const auto before = std::make_pair(n->posted(), n->withheld());
    EXPECT_FALSE(n->tell(request(SessionNotice::mention)));
    EXPECT_EQ(std::make_pair(n->posted(), n->withheld()), before);
    n->setOn(SessionNotice::hubProblem, true);
    EXPECT_EQ(poster->asked, 1);

    // Settings persist sorted; a fresh gate reads them back, ignoring unknown kinds.
    EXPECT_EQ(defaults->stringList(SessionNotifications::enabledKey()),
              std::optional<QStringList>(QStringList{QStringLiteral("hubProblem"), QStringLiteral("mention")}));
    defaults->set(SessionNotifications::enabledKey(), QStringList{QStringLiteral("mention"), QStringLiteral("x")});
    auto again = make();
    EXPECT_EQ(again->enabled(), QList<SessionNotice>{SessionNotice::mention});
    EXPECT_EQ(again->allowed(), std::optional<bool>(false));
    // An "allowed" entry of another type counts as never answered.
    defaults->set(SessionNotifications::allowedKey(), qint64(1));
    EXPECT_FALSE(make()->allowed().has_value());
}

TEST_F(SessionNotificationsTest, AnAnswerAfterTheGateIsGoneIsIgnored)
{
    auto n = make();
    n->setOn(SessionNotice::privateMessage, true);
    // Calling an empty std::function throws, so the test stops here if nobody asked.
    ASSERT_TRUE(poster->pending);
    n.reset();
    // The poster still holds the completion although its gate is destroyed. The call must neither
    // reach into the gate nor store the answer.
    poster->pending(true);
    EXPECT_FALSE(defaults->contains(SessionNotifications::allowedKey()));
}

TEST_F(SessionNotificationsTest, PostedNotificationsCarryWhatTheyAreAbout)
{
    auto n = make();
    n->setOn(SessionNotice::privateMessage, true);
    n->setOn(SessionNotice::hubProblem, true);
    poster->pending(true);
    EXPECT_EQ(n->allowed(), std::optional<bool>(true));
    ASSERT_TRUE(n->tell({SessionNotice::privateMessage, QStringLiteral("Личное сообщение"), QStringLiteral("hi"),
                         QStringLiteral("adc://h:1"), QStringLiteral("bob")}));
    // Posts at the same moment as the message before it, because the hold is kept per kind. With
    // no hub and no scope given, those keys are left out of userInfo and not stored empty.
    ASSERT_TRUE(n->tell({SessionNotice::hubProblem, QStringLiteral("P"), QStringLiteral("down"), std::nullopt, std::nullopt}));
    ASSERT_EQ(poster->posted.size(), 2);
    const SystemNotification &a = poster->posted[0];
    EXPECT_EQ(a.title, QStringLiteral("Личное сообщение"));
    EXPECT_EQ(a.body, QStringLiteral("hi"));
    EXPECT_EQ(a.userInfo, (QVariantMap{{QStringLiteral("kind"), QStringLiteral("privateMessage")},
                                       {QStringLiteral("hub"), QStringLiteral("adc://h:1")},
                                       {QStringLiteral("scope"), QStringLiteral("bob")}}));
    EXPECT_EQ(poster->posted[1].userInfo, (QVariantMap{{QStringLiteral("kind"), QStringLiteral("hubProblem")}}));
    // 36 characters is the length of a UUID written without braces. Each notification gets one of
    // its own.
    EXPECT_EQ(a.identifier.size(), 36);
    EXPECT_NE(a.identifier, poster->posted[1].identifier);
}

TEST(SessionNotice, TitlesInBothLanguages)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    EXPECT_EQ(title(SessionNotice::hubProblem), QStringLiteral("Проблемы с подключением к хабу"));
    LanguageSelection::shared().select(AppLanguage::english);
    // With English selected, a Cyrillic letter in a title means a text left untranslated. The raw
    // value is what the settings store, so it has to lead back to the same kind.
    for (SessionNotice k : allSessionNotices) {
        EXPECT_FALSE(title(k).isEmpty());
        EXPECT_FALSE(title(k).contains(QRegularExpression(QStringLiteral("[а-яА-Я]")))) << title(k).toStdString();
        EXPECT_EQ(sessionNoticeFromRaw(rawValue(k)), std::optional<SessionNotice>(k));
    }
    // The selection is shared by the process; tests that follow would otherwise start in English.
    LanguageSelection::shared().select(AppLanguage::russian);
}

// On Linux there is no permission to refuse: a refusal stored when no notification service
// answered (a start from ssh, an early autostart) must not silence notifications for good.
TEST_F(SessionNotificationsTest, WithoutAPermissionNotificationsAreAlwaysAllowed)
{
    ASSERT_TRUE(defaults->set(SessionNotifications::allowedKey(), false));
    // This local poster hides the fixture's fake. Its bus address leads nowhere, so no
    // notification service can answer, which is the state in which a refusal might have been
    // stored.
    auto poster = std::make_shared<DBusNotificationPoster>(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nobody")));
    SessionNotifications n(*defaults, poster, [this] { return now; });
    // The stored false is passed over, because this poster has no permission to ask for.
    EXPECT_EQ(n.allowed(), std::optional<bool>(true));
    ASSERT_TRUE(n.setOn(SessionNotice::mention, true));
    EXPECT_TRUE(n.tell(request(SessionNotice::mention)));
    // The notice counts as posted once it is handed to the poster, even though no service is there
    // to show it.
    EXPECT_EQ(n.posted(), 1);
    // Lets a late answer from the failed connection arrive, so that the checks below would notice
    // a change.
    QCoreApplication::processEvents();
    EXPECT_EQ(n.allowed(), std::optional<bool>(true));
    EXPECT_EQ(defaults->boolValue(SessionNotifications::allowedKey()), std::optional<bool>(false))
        << "nothing is asked or stored";
}

// A full disk: neither a switch nor the system's answer is kept unless it was saved.
TEST_F(SessionNotificationsTest, WhatCannotBeSavedIsNotKept)
{
    auto n = make();
    {
        kxtest::FullDisk full;
        EXPECT_FALSE(n->setOn(SessionNotice::mention, true));
        EXPECT_TRUE(n->enabled().isEmpty());
        // The system is not asked on behalf of a switch that was not kept.
        EXPECT_EQ(poster->asked, 0);
    }
    ASSERT_TRUE(n->setOn(SessionNotice::mention, true));
    ASSERT_TRUE(poster->pending);
    {
        kxtest::FullDisk full;
        // The refusal arrives while it cannot be stored.
        poster->pending(false);
    }
    // The running gate and one newly made from the settings agree that no answer was given.
    // Keeping the refusal in memory alone would make them differ after a restart.
    EXPECT_FALSE(n->allowed().has_value());
    EXPECT_FALSE(make()->allowed().has_value());
}
