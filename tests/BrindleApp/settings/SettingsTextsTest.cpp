// The rules of the settings window that need no widgets: the whole-number field, the remembered
// tab, the feedback addresses and the texts the panes compute.
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/settings/SettingsIntegerText.h"
#include "BrindleApp/settings/SettingsPane.h"
#include "BrindleApp/settings/SettingsTexts.h"
#include "BrindleApp/settings/ShareRow.h"
#include "BrindleApp/settings/SupportFeedback.h"
#include "support/InterfaceLanguageTest.h"

#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {
using SettingsTexts_ = kxtest::InterfaceLanguageTest;

// White space around the number is dropped and a sign is allowed, but between the digits nothing
// else may stand, not even a thousands separator. Both bounds belong to the range: 512 passes for
// 1 to 512, while 0 and 513 do not.
TEST(SettingsIntegerText, ParsesOnlyWholeNumbersInsideTheRange)
{
    struct Case {
        const char *draft;
        qint64 lower, upper;
        std::optional<qint64> result;
    };
    // The largest 64-bit value has to be accepted as it is, and one more has to be refused rather
    // than wrap around to a negative number. The lowest value needs the same care: its magnitude
    // does not fit the type without the sign.
    const qint64 top = std::numeric_limits<qint64>::max();
    const Case cases[] = {
        {" 42 ", 1, 512, 42},
        {"\t42\n", 1, 512, 42},
        {"+7", 1, 512, 7},
        {"-3", -10, 10, -3},
        {"4 2", 1, 512, std::nullopt},
        {"42.0", 1, 512, std::nullopt},
        {"", 1, 512, std::nullopt},
        {"   ", 1, 512, std::nullopt},
        {"+", 1, 512, std::nullopt},
        {"1,000", 1, 5000, std::nullopt},
        {"0", 1, 512, std::nullopt},
        {"513", 1, 512, std::nullopt},
        {"512", 1, 512, 512},
        {"٤٢", 1, 512, std::nullopt}, // digits of another script are not ASCII digits
        {"9223372036854775807", 0, top, top},
        {"9223372036854775808", 0, top, std::nullopt},
        {"-9223372036854775808", std::numeric_limits<qint64>::min(), 0, std::numeric_limits<qint64>::min()},
        {"99999999999999999999999", 0, top, std::nullopt},
    };
    // The drafts are decoded as UTF-8 so that the digits of another script arrive as real
    // characters and not as stray bytes.
    for (const Case &c : cases)
        EXPECT_EQ(SettingsIntegerText::parsed(QString::fromUtf8(c.draft), c.lower, c.upper), c.result) << c.draft;
    // A field over int refuses what does not fit the type.
    EXPECT_EQ(SettingsIntegerText::parsed(QStringLiteral("4294967296"), 0, std::numeric_limits<int>::max()), std::nullopt);
}

TEST_F(SettingsTexts_, TheAlertSaysWhichNumbersAreAllowed)
{
    // The texts follow the language selected at the moment of the call, so use() has to come
    // before the expectations that depend on it.
    use(AppLanguage::russian);
    EXPECT_EQ(SettingsIntegerText::validationMessage(1, 512, false), u8("Введите целое число от 1 до 512. Предыдущее значение сохранено."));
    // The last argument leaves out the upper bound, so a field without a practical limit does not
    // show a nineteen-digit number.
    EXPECT_EQ(SettingsIntegerText::validationMessage(0, std::numeric_limits<qint64>::max(), true),
              u8("Введите целое число не меньше 0. Предыдущее значение сохранено."));
    use(AppLanguage::english);
    // The bound is written without separators, in a form that the field itself accepts:
    // "1,000,000" typed back would be refused.
    EXPECT_EQ(SettingsIntegerText::validationMessage(8, 1'000'000, false),
              QStringLiteral("Enter a whole number from 8 to 1000000. The previous value has been kept."));
    EXPECT_EQ(SettingsIntegerText::alertTitle(), QStringLiteral("Invalid value"));
}

TEST(SettingsPanes, TheStoredTabOrGeneral)
{
    // The settings live in a temporary folder, so the test starts with nothing stored and does not
    // touch the user's own.
    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    EXPECT_EQ(SettingsPanes::stored(defaults), SettingsPane::general);
    // An unknown name falls back to the general pane on reading, and reading does not write the
    // fallback over the stored value.
    for (const char *raw : {"advanced", "", "Connection"}) {
        defaults.set(SettingsPanes::key, QString::fromLatin1(raw));
        EXPECT_EQ(SettingsPanes::stored(defaults), SettingsPane::general) << raw;
        EXPECT_EQ(defaults.string(SettingsPanes::key), QString::fromLatin1(raw)); // left as stored
    }
    defaults.set(SettingsPanes::key, qint64(3)); // another type reads as nothing
    EXPECT_EQ(SettingsPanes::stored(defaults), SettingsPane::general);
    // Each pane must survive being stored and read back. The loop leaves the last pane in the
    // settings, and the check of "links" below relies on that: it fixes both the name on disk and
    // the end of the order.
    for (SettingsPane p : SettingsPanes::all()) {
        SettingsPanes::store(defaults, p);
        EXPECT_EQ(SettingsPanes::stored(defaults), p);
    }
    EXPECT_EQ(SettingsPanes::all().size(), 10);
    EXPECT_EQ(defaults.string(SettingsPanes::key), QStringLiteral("links"));
}

TEST(SupportFeedback, TheBugFormCarriesTheFactsWithPlusEscaped)
{
    // The facts come in as a map, so the test does not depend on the build or the system it runs
    // on.
    const SupportFeedback report({{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2+beta")},
                                  {QStringLiteral("CFBundleVersion"), QStringLiteral("7")}},
                                 QStringLiteral("Debian GNU/Linux 12 (bookworm), 6.1.0"), QStringLiteral("x86-64"));
    const QString url = report.bugReportURL().toString(QUrl::FullyEncoded);
    // "issues/new?" is appended directly, so the repository address has to end in a slash.
    EXPECT_TRUE(url.startsWith(SupportFeedback::repository().toString() + QStringLiteral("issues/new?"))) << url.toStdString();
    const QString query = report.bugReportURL().query(QUrl::FullyEncoded);
    // Form decoding reads a bare "+" in a query as a space, so "1.2+beta" must travel as
    // "1.2%2Bbeta". Brackets, commas and slashes may stand in a query and stay as they are. The
    // version field joins version and build as "1.2+beta (7)".
    EXPECT_EQ(query, QStringLiteral("template=bug_report.yml&version=1.2%2Bbeta%20(7)&os=Debian%20GNU/Linux%2012%20(bookworm),%206.1.0"
                                    "&architecture=x86-64"));
    EXPECT_FALSE(url.contains(QLatin1Char('+')));
    // The summary is plain text, so the plus stays as written here.
    EXPECT_EQ(report.summary(), QStringLiteral("KestrixDC++ 1.2+beta (7)\nLinux Debian GNU/Linux 12 (bookworm), 6.1.0\nx86-64"));

    // Missing or non-text facts read "unknown"; the suggestion form carries the template alone.
    const SupportFeedback bare({{QStringLiteral("CFBundleVersion"), 12}}, QStringLiteral("x"), QStringLiteral("y"));
    EXPECT_EQ(bare.version, QStringLiteral("unknown"));
    // The build is present but is the number 12; it is not turned into text.
    EXPECT_EQ(bare.build, QStringLiteral("unknown"));
    EXPECT_EQ(SupportFeedback::suggestionURL().query(), QStringLiteral("template=feature_request.yml"));
}

TEST_F(SettingsTexts_, RefreshTitlesAndCountTexts)
{
    use(AppLanguage::russian);
    QStringList titles;
    // 0 means refreshing by hand, and whole hours get their own wording. A value outside the known
    // choices, such as -5, still gets the general minutes text instead of failing.
    for (int m : {0, 15, 30, 60, 180, 360, 720, -5})
        titles << SettingsTexts::refreshTitle(m);
    EXPECT_EQ(titles, (QStringList{u8("Вручную"), u8("Каждые 15 мин"), u8("Каждые 30 мин"), u8("Каждый час"), u8("Каждые 3 часа"),
                                   u8("Каждые 6 часов"), u8("Каждые 12 часов"), u8("Каждые -5 мин")}));
    // Russian has different noun forms after 1 and after 3, so the count selects the form and is
    // not just put in front of a fixed word.
    EXPECT_EQ(SettingsTexts::filesTitle(1), u8("1 файл"));
    EXPECT_EQ(SettingsTexts::filesTitle(3), u8("3 файла"));
    // A current value that is not among the standard choices is inserted in order, so the menu can
    // show it as selected: 7 goes between 5 and 10. A value already there, such as 5, is not
    // doubled.
    EXPECT_EQ(SettingsTexts::filesChoices(7), (QList<int>{1, 3, 5, 7, 10, 20, 50, 100}));
    EXPECT_EQ(SettingsTexts::filesChoices(5), (QList<int>{1, 3, 5, 10, 20, 50, 100}));
    // A speed of 0 stands for no limit and is written in words; the flag adds the note about the
    // schedule.
    EXPECT_EQ(SettingsTexts::speedSummary(512, 0, true), u8("Отдача до 512 КиБ/с, загрузка без ограничения (по расписанию)"));
    EXPECT_EQ(SettingsTexts::hourTitle(0), QStringLiteral("00:00"));
    use(AppLanguage::english);
    EXPECT_EQ(SettingsTexts::refreshTitle(180), QStringLiteral("Every 3 hours"));
    // Here the number is grouped the English way, as 1,500, unlike the bounds in the alert for a
    // wrong number.
    EXPECT_EQ(SettingsTexts::speedSummary(1500, 0, false), QStringLiteral("Upload up to 1,500 KiB/s, download no limit"));
}

TEST_F(SettingsTexts_, ConnectionAndHubTexts)
{
    use(AppLanguage::russian);
    using Hub = SettingsHubRegistry::ConnectedHub;
    EXPECT_EQ(SettingsTexts::hubSummary({}), u8("Нет подключённых"));
    // The first flag marks an active hub and the second one that waits for an address. An active
    // hub counts as active even if the second flag is set: {true, false} and {true, true} give 2
    // active and {false, false} gives 1 passive. Groups with no hubs are left out of the text.
    EXPECT_EQ(SettingsTexts::hubSummary({Hub{true, false, {}}, Hub{true, true, {}}, Hub{false, false, {}}}),
              u8("Подключено 3: активный на 2, пассивный на 1"));
    EXPECT_EQ(SettingsTexts::hubSummary({Hub{false, true, {}}, Hub{false, true, {}}}), u8("Подключено 2: ждут адреса 2"));
    EXPECT_EQ(SettingsTexts::portError(), u8("Порт должен быть числом от 1024 до 65535."));
    SettingsHubRegistry::Connectivity listening{SettingsHubRegistry::Connectivity::Kind::listening, 3002, {}};
    // The number of incoming connections is added only when it is not zero. Without a listening
    // state there is no text at all, whatever the number.
    EXPECT_EQ(SettingsTexts::activeState(listening, 0), u8("Активный, порт 3002"));
    EXPECT_EQ(SettingsTexts::activeState(listening, 2), u8("Активный, порт 3002 · входящих: 2"));
    EXPECT_EQ(SettingsTexts::activeState({}, 5), std::nullopt);
    // The second half of the pair is a flag beside the text. With the first argument true, it is
    // set exactly when the second one is false.
    EXPECT_TRUE(SettingsTexts::tlsNote(true, false).second);
    EXPECT_FALSE(SettingsTexts::tlsNote(true, true).second);
    EXPECT_EQ(SettingsTexts::autoConnectNote(true, 3, 3),
              u8("При запуске будут подключены выбранные хабы: 3. Остановить подключение можно в разделе «Хабы»."));
    // With no hub chosen the note asks for a choice instead of reporting that 0 hubs will be
    // connected.
    EXPECT_EQ(SettingsTexts::autoConnectNote(true, 3, 0), u8("Выберите хотя бы один хаб в меню выше."));
}

TEST_F(SettingsTexts_, DownloadsTexts)
{
    use(AppLanguage::russian);
    // The outcome carries the current time, so the summary is different on each run, and the
    // checks look just for the part that stays the same.
    SettingsAlternateSearch::Outcome outcome{QDateTime::currentDateTime(), QStringLiteral("a.iso"), 2, 5, 0};
    const QString text = SettingsTexts::searchSummary(outcome, false, true);
    EXPECT_TRUE(text.contains(u8("«a.iso» на 2 хабах, новых источников не нашлось."))) << text.toStdString();
    // One hub needs a different noun ending from two, so this changes only the count.
    outcome.hubs = 1;
    EXPECT_TRUE(SettingsTexts::searchSummary(outcome, false, true).contains(u8("на 1 хабе")));
    // The interval is given in seconds. Half a minute shows as 1, so a short interval does not
    // read as 0 minutes.
    EXPECT_EQ(SettingsTexts::intervalMinutes(30), 1);
    EXPECT_EQ(SettingsTexts::intervalMinutes(600), 10);
    // No value means the counting is still going on; a default value means it is finished and
    // found nothing to do. The two need different texts.
    EXPECT_EQ(SettingsTexts::tidyNote(std::nullopt), u8("Подсчёт файлов в очереди…"));
    EXPECT_EQ(SettingsTexts::tidyNote(SettingsQueueTidy::Tidy{}), u8("Очередь не требует очистки или изменения приоритетов."));
    EXPECT_EQ(SettingsTexts::removeTitle(SettingsQueueTidy::Tidy{3, 10, 0, 0, 0}), u8("Убрать недоступные: 3"));
    // Of the real folder just the last component is shown, after an ellipsis, which keeps the
    // example short for deep paths.
    EXPECT_EQ(SettingsTexts::layoutExample(1, QStringLiteral("/home/u/Downloads")), u8("Например: …/Downloads/Ник/Папка"));
    EXPECT_FALSE(SettingsTexts::slowNote(1024, 0).contains(u8("Отложено")));
    EXPECT_TRUE(SettingsTexts::slowNote(1024, 4).endsWith(u8(" Отложено за сеанс: 4.")));
}

TEST_F(SettingsTexts_, ShareRowsAndRenames)
{
    use(AppLanguage::russian);
    // A rename gives a value only when there is something to do: empty or unchanged text yields
    // nothing. A change of case alone counts as a new name, and spaces inside the name are kept
    // while those around it are dropped.
    EXPECT_EQ(ShareRow::renameTo(QStringLiteral("  \n "), QStringLiteral("A")), std::nullopt);
    EXPECT_EQ(ShareRow::renameTo(QStringLiteral("A"), QStringLiteral("A")), std::nullopt);
    EXPECT_EQ(ShareRow::renameTo(QStringLiteral("a"), QStringLiteral("A")), QStringLiteral("a"));
    EXPECT_EQ(ShareRow::renameTo(QStringLiteral("  My  music "), QStringLiteral("A")), QStringLiteral("My  music"));
    // Composed and decomposed spellings of the same name are the same name.
    EXPECT_EQ(ShareRow::renameTo(QString::fromUtf8("e\u0301"), QString::fromUtf8("\u00e9")), std::nullopt);

    // The id of the second row joins the folder and the part inside it with a NUL character, which
    // cannot occur in a path, so it cannot collide with the id of a real folder. QStringLiteral
    // keeps the characters after the NUL.
    const QList<ShareRow> rows{{QStringLiteral("/a"), QStringLiteral("a"), QStringLiteral("/a"), QStringLiteral("/a"), std::nullopt, {}},
                               {QStringLiteral("/b\0x"), QStringLiteral("x"), QStringLiteral("/b/x"), QStringLiteral("/b"), QStringLiteral("x"), {}}};
    EXPECT_EQ(ShareRow::selected(rows, {QStringLiteral("/a")})->title, QStringLiteral("a"));
    // Two selected ids give nothing, even though just one of them names a row here: "/b" is not
    // the whole id of the second row. An id whose row is gone also gives nothing.
    EXPECT_EQ(ShareRow::selected(rows, {QStringLiteral("/a"), QStringLiteral("/b")}), std::nullopt);
    EXPECT_EQ(ShareRow::selected(rows, {QStringLiteral("/gone")}), std::nullopt);
    ShareRow paused = rows[0];
    // A remaining count of 0 is still shown, so a paused folder is not mistaken for a finished
    // one.
    paused.state = ShareStore::FolderState::paused(0);
    EXPECT_EQ(paused.stateText(), QString::fromUtf8("Приостановлено, осталось: 0"));
    // The reason of a failure goes into the help text word for word.
    paused.state = ShareStore::FolderState::failed(QStringLiteral("disk gone"));
    EXPECT_EQ(paused.stateHelp(), QStringLiteral("disk gone"));
    EXPECT_TRUE(paused.isFailed());
}
}
