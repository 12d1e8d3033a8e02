// The hub status bar's texts: which state wins, the hub phrases, the tooltip lines and the spinner.
#include "BrindleApp/hubwindow/HubBrowserStatus.h"
#include "support/InterfaceLanguageTest.h"

#include <gtest/gtest.h>

namespace {
using Phase = HubSnapshot::Phase;

HubSnapshot snapshot(Phase phase, std::optional<qint64> users = std::nullopt, const char *message = "")
{
    HubSnapshot s;
    s.phase = phase;
    s.userCount = users;
    s.message = QString::fromUtf8(message);
    return s;
}

using HubStatusTexts = kxtest::InterfaceLanguageTest;
}

TEST_F(HubStatusTexts, TheFirstMatchingStateDecides)
{
    use(AppLanguage::russian);
    const QString alpha = QStringLiteral("Alpha");
    const QString error = QStringLiteral("refused");
    // 13:04:05 is expected back as 1:04:05 PM and 1234 as 1,234 inside the Russian texts: the
    // language chooses the words, not the format of times and numbers.
    const QDateTime at(QDate(2026, 1, 2), QTime(13, 4, 5));
    struct Case {
        const char *what;
        std::optional<HubSnapshot> snap;
        bool session;
        bool connected;
        std::optional<QString> error;
        std::optional<QDateTime> retry;
        std::optional<QString> notice;
        std::optional<QString> hub;
        const char *text;
        const char *help; // nullptr: the text itself
        bool spinner;
    };
    // Some rows set competing inputs together to fix their order. With an error and a retry time
    // both present and no session, the retry makes the text and the error moves to the help; with
    // a session alive the same retry time is ignored and the text stays at connecting with its
    // spinner. A snapshot still in phase connected does not count once both flags are false.
    const Case cases[] = {
        {"connected without a snapshot", std::nullopt, true, true, {}, {}, {}, alpha, "Подключён к «Alpha»", nullptr, false},
        {"connected with users", snapshot(Phase::connected, 1234), true, true, {}, {}, QStringLiteral("note"), alpha,
         "Подключён к «Alpha» · пользователей: 1,234", "note", false},
        {"an error beats connecting", std::nullopt, true, false, error, {}, {}, alpha, "Ошибка подключения к «Alpha»", "refused", false},
        {"password", snapshot(Phase::passwordRequired), true, false, {}, {}, {}, alpha, "Нужен пароль для «Alpha»", nullptr, false},
        {"connecting", snapshot(Phase::connecting), true, false, {}, {}, {}, alpha, "Подключение к «Alpha»…", nullptr, true},
        {"connecting, no snapshot yet", std::nullopt, true, false, {}, {}, {}, std::nullopt, "Подключение…", nullptr, true},
        {"a retry beats the error", std::nullopt, false, false, error, at, {}, alpha, "Повтор «Alpha» в 1:04:05 PM", "refused", false},
        {"no retry while a session lives", snapshot(Phase::connecting), true, false, {}, at, {}, alpha, "Подключение к «Alpha»…", nullptr, true},
        {"nothing at all", std::nullopt, false, false, {}, {}, {}, std::nullopt, "Нет подключения", nullptr, false},
        {"ended, no hub", snapshot(Phase::connected), false, false, {}, {}, {}, std::nullopt, "Отключён", nullptr, false},
        {"ended, named", snapshot(Phase::disconnected), false, false, {}, {}, QString(), alpha, "«Alpha» отключён", nullptr, false},
    };
    // The row's name goes into each message, and EXPECT lets the loop go on, so one run reports
    // the failing rows together.
    for (const Case &c : cases) {
        const HubBrowserStatus s(c.snap, c.session, c.connected, c.error, c.retry, c.notice, c.hub);
        EXPECT_EQ(s.connectionText, u8(c.text)) << c.what;
        EXPECT_EQ(s.connectionHelp, c.help ? u8(c.help) : s.connectionText) << c.what;
        EXPECT_EQ(s.showsConnectionProgress, c.spinner) << c.what;
    }
    // A new status is built after the switch, so the words and quotation marks follow the language
    // in force; the grouped 1,234 stays as it was.
    use(AppLanguage::english);
    EXPECT_EQ(HubBrowserStatus(snapshot(Phase::connected, 1234), true, true, {}, {}, {}, alpha).connectionText,
              u8("Connected to “Alpha” · users: 1,234"));
}
