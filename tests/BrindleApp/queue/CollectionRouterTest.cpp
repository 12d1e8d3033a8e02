// Collection routing: the worked examples, the word rules and the given-name set.
#include "BrindleApp/queue/CollectionRouter.h"

#include <gtest/gtest.h>

namespace {

using Section = CollectionRoute::Section;

// Folders run from the outermost inward. An address is looked for first, then a person, then a
// distinctive name, and the nickname is the last resort. Folders outside the chosen one are
// dropped, those inside it become the inner path.
TEST(CollectionRouter, WorkedExamples)
{
    struct Case {
        QStringList folders;
        QString nickname;
        CollectionRoute route;
    };
    // In the second row the rest of the address folder, "music", comes before "Jazz" in the inner
    // path. The third row is no address because an underscore follows the domain, though one may
    // follow an IPv4 address. "Маша" and "Море" are single words, so the outermost is taken as an
    // ordinary collection. In the "Petya" row no folder qualifies, so the nickname names the
    // collection and all folders stay inside it.
    const std::vector<Case> cases{
        {{"Music", "hranilishche.ru-2019", "Album"}, "any", {Section::addresses, "hranilishche.ru", {"Album"}}},
        {{"_192.168.1.10_music", "Jazz"}, "any", {Section::addresses, "192.168.1.10", {"music", "Jazz"}}},
        {{"RU-hranilishche.ru_2019 (FLAC)", "CD1"}, "any", {Section::other, "RU-hranilishche.ru_2019", {"CD1"}}},
        {{"Фото", "Маша и море (2019)", "Отпуск"}, "any", {Section::people, "Маша и море", {"Отпуск"}}},
        {{"Маша", "Море"}, "any", {Section::other, "Маша", {"Море"}}},
        {{"Фото", "Pink Floyd (1973) (Remaster)", "CD1"}, "any", {Section::other, "Pink Floyd", {"CD1"}}},
        {{"Фото", "2019", "Новая папка (2)"}, "Petya", {Section::other, "Petya", {"Фото", "2019", "Новая папка (2)"}}},
        {{}, "  \t ", {Section::other, "Без имени", {}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CollectionRouter::route(c.folders, c.nickname), c.route) << c.folders.join('/').toStdString();
    // The section supplies its own folder name as the first component, followed by the collection
    // and the inner folders.
    EXPECT_EQ((CollectionRoute{Section::people, "A", {"b"}}.components()), (QStringList{"Люди", "A", "b"}));
}

TEST(CollectionRouter, Edges)
{
    // Names empty after cleaning vanish; a long name is cut to 180 bytes everywhere.
    const QString longName = QString(200, QLatin1Char('x'));
    const auto route = CollectionRouter::route({QStringLiteral("\u0001/"), QStringLiteral("   "), QStringLiteral("Фото"), longName},
                                               QStringLiteral("nick"));
    EXPECT_EQ(route.section, Section::other);
    EXPECT_EQ(route.collection, QString(180, QLatin1Char('x')));
    // "Фото" lies outside the chosen folder and nothing lies inside it, so no inner path is left.
    EXPECT_TRUE(route.inner.isEmpty());
    // Each "ж" takes two bytes in UTF-8, so 90 of them fill the 180 bytes exactly and the "z"
    // falls off. A limit counted in characters would have kept all 91.
    const QString cut = CollectionRouter::clean(QString(90, QChar(0x0436)) + QStringLiteral("z"));
    EXPECT_EQ(cut, QString(90, QChar(0x0436)));

    // The outermost address wins over a person deeper down, and its tail comes first.
    EXPECT_EQ(CollectionRouter::route({"site.com - Rock", "Маша Иванова"}, "n"),
              (CollectionRoute{Section::addresses, "site.com", {"Rock", "Маша Иванова"}}));

    // No host means the name is not an address. An empty tail is different: an address was found
    // but nothing worth keeping follows it.
    struct HostCase {
        QString name;
        std::optional<QString> host, tail;
    };
    // 256 is too large for an IPv4 part, and five parts are too many. "DE-Example.de" loses its
    // country prefix and is lower-cased. From "-ftp-2019-FLAC" the technical words "ftp" and
    // "2019" are dropped and "FLAC" stays; in "site.org 2019 RU ftp" every word goes.
    const std::vector<HostCase> hosts{
        {"256.1.1.1 music", std::nullopt, std::nullopt},
        {"1.2.3.4.5", std::nullopt, std::nullopt},
        {"_10.0.0.1", "10.0.0.1", ""},
        {"DE-Example.de", "example.de", ""},
        {"example.xyz", std::nullopt, std::nullopt},
        {"my-site.com-ftp-2019-FLAC", "my-site.com", "FLAC"},
        {"site.org (Live)", "site.org", "Live"},
        {"site.org_(Live)", std::nullopt, std::nullopt},
        {"site.org 2019 RU ftp", "site.org", ""},
        {"a_b.ru_c", std::nullopt, std::nullopt},
    };
    for (const auto &c : hosts) {
        const auto found = CollectionRouter::address(c.name);
        EXPECT_EQ(found.has_value(), c.host.has_value()) << c.name.toStdString();
        // Both sides are checked before they are dereferenced; each row with a host also sets a
        // tail.
        if (found && c.host) {
            EXPECT_EQ(found->first, *c.host) << c.name.toStdString();
            EXPECT_EQ(found->second, *c.tail) << c.name.toStdString();
        }
    }
}

TEST(CollectionRouter, PeopleAndDistinctiveNames)
{
    EXPECT_FALSE(CollectionRouter::isPerson(QStringLiteral("Море Волны")));
    // Letter case does not matter, and neither does writing "е" for "ё", as the next check shows.
    EXPECT_TRUE(CollectionRouter::isPerson(QStringLiteral("АЛЁНА")));
    EXPECT_TRUE(CollectionRouter::isPerson(QStringLiteral("алена и море")));
    EXPECT_FALSE(CollectionRouter::isPerson(QStringLiteral("Море Волны Маша"))) << "a name in third place is not seen";
    EXPECT_TRUE(CollectionRouter::isPerson(QStringLiteral("Я и Маша"))) << "short runs are skipped";
    // A bare given name is one word: skipped; with a second word it is chosen.
    EXPECT_EQ(CollectionRouter::route({"Маша"}, "n").section, Section::other);
    EXPECT_EQ(CollectionRouter::route({"Маша Море"}, "n").section, Section::people);

    // The single letter "и" is not counted, so this name reaches the two words a person's folder
    // needs.
    EXPECT_EQ(CollectionRouter::words(QStringLiteral("Маша и море")), 2);
    EXPECT_EQ(CollectionRouter::words(QStringLiteral("a1b2 cd-ef")), 2);
    EXPECT_EQ(CollectionRouter::untagged(QStringLiteral("Pink Floyd (1973) (Remaster)")), QStringLiteral("Pink Floyd"));
    // Trailing brackets come off one after another above, but stay here: without them only one
    // short word, or nothing at all, would be left.
    EXPECT_EQ(CollectionRouter::untagged(QStringLiteral("Rock (1973)")), QStringLiteral("Rock (1973)"));
    EXPECT_EQ(CollectionRouter::untagged(QStringLiteral("(x)")), QStringLiteral("(x)"));

    // Three letters are too few while four pass below. Names without letters fail whatever their
    // length, yet the one letter in "x-1234" is enough.
    for (const char *plain : {"abc", "ФОТО", "Downloads", "Новая папка (3)", "COPY of x", "2019-01 (2)", "1.2.3"})
        EXPECT_FALSE(CollectionRouter::isDistinctive(QString::fromUtf8(plain))) << plain;
    for (const char *special : {"abcd", "Lake 2019", "x-1234"})
        EXPECT_TRUE(CollectionRouter::isDistinctive(QString::fromUtf8(special))) << special;

    // An empty word counts as technical. Two capital letters and a four-digit number do too, but
    // one letter, one digit or six digits do not.
    EXPECT_TRUE(CollectionRouter::isTechnical(QString()));
    EXPECT_TRUE(CollectionRouter::isTechnical(QStringLiteral("FTP")));
    EXPECT_TRUE(CollectionRouter::isTechnical(QStringLiteral("RU")));
    EXPECT_TRUE(CollectionRouter::isTechnical(QStringLiteral("2019")));
    EXPECT_FALSE(CollectionRouter::isTechnical(QStringLiteral("7")));
    EXPECT_FALSE(CollectionRouter::isTechnical(QStringLiteral("R")));
    EXPECT_FALSE(CollectionRouter::isTechnical(QStringLiteral("123456")));
}

TEST(CollectionRouter, GivenNameSet)
{
    // Any edit that changes the size of the name set has to update this number.
    EXPECT_EQ(CollectionRouter::givenNameCount(), 774);
    // The key is lower-cased and has "ё" folded to "е".
    EXPECT_EQ(CollectionRouter::keyForm(QStringLiteral("Пётр")), QStringLiteral("петр"));
}

} // namespace
