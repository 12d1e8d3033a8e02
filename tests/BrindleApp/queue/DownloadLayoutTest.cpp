// The folder modes, their stored setting, and where a download lands under each.
#include "BrindleApp/queue/CollectionRouter.h"
#include "BrindleApp/queue/DownloadLayout.h"

#include <gtest/gtest.h>

namespace {

using Mode = DownloadLayout::Mode;

// Two settings feed the mode: a text value and an older Bool. The text decides if it is
// recognised, then the Bool, and byPerson is the default.
TEST(DownloadLayout, StoredMode)
{
    // A default-constructed QVariant is invalid, which is how a setting that was never written
    // appears.
    const QVariant absent;
    struct Case {
        const char *label;
        QVariant mode, perPerson;
        Mode result;
    };
    // In the first row the Bool alone would give byPerson, so byCollection shows that the text
    // wins. The last row shows that values are not converted: the string "false" read as a Bool
    // would have given asChosen.
    const std::vector<Case> cases{
        {"mode wins", QStringLiteral("byCollection"), true, Mode::byCollection},
        {"capitalised mode falls back to the Bool", QStringLiteral("ByPerson"), false, Mode::asChosen},
        {"both absent", absent, absent, Mode::byPerson},
        {"older Bool true", absent, true, Mode::byPerson},
        {"mode of another type", 1, absent, Mode::byPerson},
        {"Bool of another type", absent, QStringLiteral("false"), Mode::byPerson},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DownloadLayout::storedMode(c.mode, c.perPerson), c.result) << c.label;
    // The text written for each mode must read back as the same mode, or a saved choice would be
    // lost.
    for (auto m : {Mode::asChosen, Mode::byPerson, Mode::byCollection})
        EXPECT_EQ(DownloadLayout::modeFromRaw(DownloadLayout::rawValue(m)), m);
}

TEST(DownloadLayout, FolderForANickname)
{
    struct Case {
        QString text;
        std::optional<QString> folder;
    };
    // No value means no folder can be named. Blank text gives none, while "..." loses its dots and
    // becomes "download". The last name is 255 bytes long already, the usual limit for a file
    // name; adding ".download" because of its ending would make it 264.
    const std::vector<Case> cases{
        {QStringLiteral("  anna  "), QStringLiteral("anna")},
        {QStringLiteral("a/b:c"), QStringLiteral("a_b_c")},
        {QStringLiteral("..anna"), QStringLiteral("anna")},
        {QStringLiteral("..."), QStringLiteral("download")},
        {QStringLiteral(". .anna"), std::nullopt},
        {QStringLiteral("x.brpart"), QStringLiteral("x.brpart.download")},
        {QStringLiteral("   "), std::nullopt},
        {QString(248, QLatin1Char('n')) + QStringLiteral(".brpart"), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DownloadLayout::folder(c.text), c.folder) << c.text.toStdString();
}

TEST(DownloadLayout, Placement)
{
    const QString start = QStringLiteral("/home/u/Downloads");
    EXPECT_EQ(DownloadLayout::place(Mode::asChosen, start, QStringLiteral("anna"), {}), start);
    EXPECT_EQ(DownloadLayout::place(Mode::byPerson, start, QStringLiteral("anna"), {}), start + QStringLiteral("/anna"));
    EXPECT_EQ(DownloadLayout::place(Mode::byPerson, start + QStringLiteral("/anna"), QStringLiteral("anna"), {}),
              start + QStringLiteral("/anna")) << "no second level";
    // The existing folder spells the name with a combining accent, the nickname with one composed
    // character. They count as equal, so no second level is added and the path keeps its own
    // spelling.
    EXPECT_EQ(DownloadLayout::place(Mode::byPerson, start + QStringLiteral("/Jose\u0301"), QStringLiteral("Jos\u00e9"), {}),
              start + QStringLiteral("/Jose\u0301"));
    // A blank nickname yields no folder, so the file stays in the starting directory.
    EXPECT_EQ(DownloadLayout::place(Mode::byPerson, start, QStringLiteral("  "), {}), start);
    EXPECT_EQ(DownloadLayout::place(Mode::byCollection, start, QStringLiteral("anna"), {}),
              start + QStringLiteral("/Прочее/anna"));
    // By collection a blank nickname still gets a folder, because routing supplies a placeholder
    // name.
    EXPECT_EQ(DownloadLayout::place(Mode::byCollection, start, QStringLiteral("\t"), {}),
              start + QStringLiteral("/Прочее/Без имени"));
    // "Music" is outside the address folder and "2019" is technical, so both go. The ".." is
    // replaced by "download" and cannot lead up out of the collection.
    EXPECT_EQ(DownloadLayout::place(Mode::byCollection, start, QStringLiteral("anna"),
                                    {QStringLiteral("Music"), QStringLiteral("hranilishche.ru-2019"), QStringLiteral("..")}),
              start + QStringLiteral("/Адреса/hranilishche.ru/download"));
}

} // namespace
