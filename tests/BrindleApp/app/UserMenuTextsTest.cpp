// The user menus' vocabularies and the queue commands' reports, in both interface languages.
#include "BrindleApp/app/QueueUserReport.h"
#include "BrindleApp/app/SlotGrant.h"
#include "BrindleApp/app/UserCopyField.h"

#include "support/InterfaceLanguageTest.h"

#include <gtest/gtest.h>

namespace {
using UserMenuTextsTest = kxtest::InterfaceLanguageTest;

// Fields not set here keep their defaults. The copy tests rely on this: a user made from a nick
// alone has no other text to copy.
HubUser user(const char *nick, qint64 share = 0)
{
    HubUser u;
    u.nick = QString::fromUtf8(nick);
    u.share = share;
    return u;
}
}

TEST_F(UserMenuTextsTest, SlotGrantPeriods)
{
    struct Case {
        SlotGrant grant;
        const char *russian;
        const char *english;
        double seconds;
    };
    const Case cases[] = {{SlotGrant::tenMinutes, "На 10 минут", "For 10 minutes", 600},
                          {SlotGrant::hour, "На час", "For an hour", 3600},
                          {SlotGrant::day, "На день", "For a day", 86400},
                          {SlotGrant::week, "На неделю", "For a week", 604800}};
    ASSERT_EQ(SlotGrants::allCases().size(), 4);
    // Comparing by index pins the order of the periods as well as their texts.
    for (int i = 0; i < 4; ++i) {
        const Case &c = cases[i];
        EXPECT_EQ(SlotGrants::allCases()[i], c.grant);
        use(AppLanguage::russian);
        EXPECT_EQ(SlotGrants::title(c.grant), u8(c.russian));
        // The title is asked for again after the switch, so a text kept from the previous language
        // would fail.
        use(AppLanguage::english);
        EXPECT_EQ(SlotGrants::title(c.grant), u8(c.english));
        EXPECT_EQ(SlotGrants::duration(c.grant), c.seconds);
    }
}

TEST_F(UserMenuTextsTest, CopyFieldTitlesAndShareTexts)
{
    // Both lists must follow the order of allCases(). The Russian titles are in the accusative, as
    // objects of "copy" ("Раздачу", "Почту"), while the copied text labels its lines in the
    // nominative ("Раздача", "Почта"), so the two sets of words cannot be shared.
    const char *russian[] = {"Ник", "Раздачу", "Описание", "Тег", "Почту", "Всё о пользователе"};
    const char *english[] = {"Nick", "Share", "Description", "Tag", "E-mail", "Everything about the user"};
    ASSERT_EQ(UserCopyFields::allCases().size(), 6);
    for (int i = 0; i < 6; ++i) {
        use(AppLanguage::russian);
        EXPECT_EQ(UserCopyFields::title(UserCopyFields::allCases()[i]), u8(russian[i]));
        use(AppLanguage::english);
        EXPECT_EQ(UserCopyFields::title(UserCopyFields::allCases()[i]), u8(english[i]));
    }

    struct Share {
        qint64 share;
        const char *russian;
        const char *english;
    };
    // A share of zero or less gives an empty text. Otherwise a rounded size in decimal units (1000
    // bytes are 1 KB) is followed by the exact count. The Russian noun depends on the last digits:
    // 2 and 1,002 take "байта", while 1,012 takes "байт" because 11 to 14 are exceptions. The
    // decimal mark follows the language ("1,50" or "1.50"), but the exact count is grouped with
    // commas in both.
    const Share shares[] = {
        {0, "", ""},
        {-5, "", ""},
        {1, "1 байт (1 байт)", "1 byte (1 byte)"},
        {2, "2 байта (2 байта)", "2 bytes (2 bytes)"},
        {21, "21 байт (21 байт)", "21 bytes (21 bytes)"},
        {1000, "1 КБ (1,000 байт)", "1 KB (1,000 bytes)"},
        {1001, "1 КБ (1,001 байт)", "1 KB (1,001 bytes)"},
        {1002, "1 КБ (1,002 байта)", "1 KB (1,002 bytes)"},
        {1012, "1 КБ (1,012 байт)", "1 KB (1,012 bytes)"},
        {1500000000, "1,50 ГБ (1,500,000,000 байт)", "1.50 GB (1,500,000,000 bytes)"},
    };
    for (const Share &c : shares) {
        use(AppLanguage::russian);
        EXPECT_EQ(UserCopyFields::text(UserCopyField::share, user("a", c.share)), u8(c.russian)) << c.share;
        use(AppLanguage::english);
        EXPECT_EQ(UserCopyFields::text(UserCopyField::share, user("a", c.share)), u8(c.english)) << c.share;
    }
}

TEST_F(UserMenuTextsTest, CopyFieldTextsForSeveralUsers)
{
    use(AppLanguage::russian);
    // This user has every copied field filled in. The spaces around the description and after the
    // address are there to show that values are copied without trimming.
    HubUser full = user("bob", 2);
    full.description = QStringLiteral(" desc ");
    full.tag = QStringLiteral("<ncdc V:1>");
    // The connection has no copy title of its own among the six, yet it appears in the text for
    // everything.
    full.connection = QStringLiteral("100");
    full.email = QStringLiteral("bob@example.org ");
    const std::vector<HubUser> three{user("a"), user("b"), user("c")};
    EXPECT_EQ(UserCopyFields::text(UserCopyField::nick, three), QStringLiteral("a\nb\nc"));
    // None of the three shares anything, and the result is an empty string, not three empty lines.
    EXPECT_EQ(UserCopyFields::text(UserCopyField::share, three), QString());
    EXPECT_EQ(UserCopyFields::text(UserCopyField::description, std::vector<HubUser>{full}), QStringLiteral(" desc "));
    // The first user has no address and contributes no line, so the text does not begin with a
    // line break.
    EXPECT_EQ(UserCopyFields::text(UserCopyField::email, std::vector<HubUser>{user("x"), full}), QStringLiteral("bob@example.org "));
    EXPECT_EQ(UserCopyFields::text(UserCopyField::all, std::vector<HubUser>{}), QString());
    // Users are separated by an empty line, and fields without a value are left out together with
    // their label, so "solo" comes down to its nick.
    EXPECT_EQ(UserCopyFields::text(UserCopyField::all, std::vector<HubUser>{full, user("solo")}),
              u8("Ник: bob\nРаздача: 2 байта (2 байта)\nОписание:  desc \nТег: <ncdc V:1>\nСоединение: 100\n"
                 "Почта: bob@example.org \n\nНик: solo"));
    use(AppLanguage::english);
    // A single user can be passed without a list and gives the same kind of block, with no
    // trailing separator.
    EXPECT_EQ(UserCopyFields::text(UserCopyField::all, full),
              u8("Nick: bob\nShare: 2 bytes (2 bytes)\nDescription:  desc \nTag: <ncdc V:1>\nConnection: 100\n"
                 "E-mail: bob@example.org "));
}

TEST_F(UserMenuTextsTest, QueueReports)
{
    struct Case {
        // A plain function pointer is enough because the lambdas capture nothing. The report is
        // built on each call, so one row can be checked in both languages.
        QString (*make)();
        const char *russian;
        const char *english;
    };
    // The numbers of match() start with the queued files found in the list and the sources newly
    // added: (4, 0, 0) means bob was already a source for all 4, and (5, 3, 2) reports 3 new ones
    // and 2 files at the limit of 64. removal() and removed() take the files cleared and the files
    // where the user stays. removal(0, 2) drops its first sentence, while removed(0, 1) keeps one
    // saying nothing was removed. Russian uses "файла" for 1, 21 and 1,021, where English has the
    // singular only for 1.
    const Case cases[] = {
        {[] { return QueueUserReport::match(0, 0, 0, QStringLiteral("bob")); }, "В списке bob нет файлов из очереди.",
         "The list of bob has no files from the queue."},
        {[] { return QueueUserReport::match(4, 0, 0, QStringLiteral("bob")); }, "bob уже источник для 4 файлов из очереди.",
         "bob is already a source for 4 files in the queue."},
        {[] { return QueueUserReport::match(5, 0, 2, QStringLiteral("bob")); },
         "У 5 файлов из очереди, что есть у bob, источников уже 64.", "The 5 files in the queue that bob has already have 64 sources."},
        {[] { return QueueUserReport::match(5, 3, 2, QStringLiteral("bob")); },
         "Новый источник для 3 файлов из очереди: bob. Ещё у 2 файлов источников уже 64.",
         "New source for 3 files in the queue: bob. 2 files more already have 64 sources."},
        {[] { return QueueUserReport::match(1, 1, 0, QStringLiteral("bob")); }, "Новый источник для 1 файла из очереди: bob.",
         "New source for 1 file in the queue: bob."},
        {[] { return QueueUserReport::match(2000, 1021, 0, QStringLiteral("bob")); },
         "Новый источник для 1,021 файла из очереди: bob.", "New source for 1,021 files in the queue: bob."},
        {[] { return QueueUserReport::matched(5); }, "Новые источники для 5 файлов из очереди.", "New sources for 5 files in the queue."},
        {[] { return QueueUserReport::matched(0); }, "В списках выбранных пользователей нет новых источников для очереди.",
         "The lists of the selected users hold no new sources for the queue."},
        {[] { return QueueUserReport::removal(4, 1, QStringLiteral("bob")); },
         "bob больше не источник для 4 файлов. Остаётся источником для 1 файла: других у них нет или загрузка идёт сейчас.",
         "bob is no longer a source for 4 files. Remains a source for 1 file: they have no other, or a download is running now."},
        {[] { return QueueUserReport::removal(0, 2, QStringLiteral("bob")); },
         "bob остаётся источником для 2 файлов: других у них нет или загрузка идёт сейчас.",
         "bob remains a source for 2 files: they have no other, or a download is running now."},
        {[] { return QueueUserReport::removal(3, 0, QStringLiteral("bob")); }, "bob больше не источник для 3 файлов.",
         "bob is no longer a source for 3 files."},
        {[] { return QueueUserReport::removal(0, 0, QStringLiteral("bob")); }, "bob не источник ни одного файла в очереди.",
         "bob is not a source of any file in the queue."},
        {[] { return QueueUserReport::removed(0, 0); }, "Выбранные пользователи не убраны ни из одного файла очереди.",
         "The selected users were not removed from any file in the queue."},
        {[] { return QueueUserReport::removed(21, 3); },
         "Выбранные пользователи больше не источники для 21 файла. Остаются у 3 файлов: других источников нет или загрузка идёт "
         "сейчас.",
         "The selected users are no longer sources for 21 files. They remain on 3 files: there are no other sources, or a "
         "download is running now."},
        {[] { return QueueUserReport::removed(0, 1); },
         "Выбранные пользователи не убраны ни из одного файла очереди. Остаются у 1 файла: других источников нет или загрузка "
         "идёт сейчас.",
         "The selected users were not removed from any file in the queue. They remain on 1 file: there are no other sources, or "
         "a download is running now."},
    };
    for (const Case &c : cases) {
        use(AppLanguage::russian);
        // Comparing as std::string matches the UTF-8 literals byte for byte and lets a failure
        // print readable text.
        EXPECT_EQ(c.make().toStdString(), c.russian);
        use(AppLanguage::english);
        EXPECT_EQ(c.make().toStdString(), c.english);
    }
}
