// The checks a remote list's source passes: nicknames that could split or bend a protocol line
// are refused wherever a source is made, and "?" in a remote path stands for one character as
// the user sees it.
#include "BrindleApp/filelists/RemoteFileListReveal.h"
#include "BrindleApp/filelists/RemoteFileListSource.h"
#include "BrindleApp/filelists/SourceChecks.h"

#include "QueueCore/DCFileListReader.h"

#include <gtest/gtest.h>

TEST(SourceChecks, NicknameRule)
{
    const struct {
        QString nickname;
        bool accepted;
    } cases[] = {
        {QStringLiteral("alice"), true},
        {QStringLiteral("Вася_1985"), true},
        {QStringLiteral("[RU]bob/:\\x"), true}, // printable punctuation is fine
        {QString(128, QLatin1Char('n')), true},
        {QString(129, QLatin1Char('n')), false},
        {QString(64, QChar(0x0436)), true},     // 128 bytes of two-byte letters
        {QString(64, QChar(0x0436)) + QLatin1Char('x'), false},
        {QString(), false},
        {QStringLiteral("a b"), false},
        {QStringLiteral("a\u00A0b"), false},  // no-break space
        {QStringLiteral("a\u3000b"), false},  // ideographic space
        {QStringLiteral("a\tb"), false},
        {QStringLiteral("a\nb"), false},
        {QStringLiteral("a\u0085b"), false},  // next line
        {QStringLiteral("a\u2028b"), false},
        {QStringLiteral("a\u2029b"), false},
        {QStringLiteral("a\u007Fb"), false},
        {QStringLiteral("a\u009Fb"), false},
        {QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b"), false},
        {QStringLiteral("pay$me"), false},
        {QStringLiteral("a|b"), false},
        {QStringLiteral("<op>"), false},
        {QStringLiteral("x>y"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nickname.toStdString());
        EXPECT_EQ(SourceChecks::followsNicknameRule(c.nickname), c.accepted);
        // Each way of making a source applies the same rule, with the same text.
        EXPECT_EQ(SourceChecks::shared().accept(c.nickname).ok(), c.accepted);
        const auto person = RemoteFileListSource::person(c.nickname);
        EXPECT_EQ(person.ok(), c.accepted);
        const auto stored = RemoteFileListSource::stored(QStringLiteral("adc://hub.example:1511"), c.nickname, QUuid::createUuid());
        EXPECT_EQ(stored.ok(), c.accepted);
        if (!stored.ok()) {
            EXPECT_EQ(stored.error(), SourceChecks::badNickname());
        }
    }
    // A refused nickname is not remembered: it is refused again.
    EXPECT_FALSE(SourceChecks::shared().accept(QStringLiteral("a b")).ok());
}

TEST(RemoteFileListReveal, QuestionMarksStandForCharactersAsTheUserSeesThem)
{
    const struct {
        const char *name;
        const char *pattern;
        bool fits;
    } cases[] = {
        {"Café", "Caf?", true},
        {"Cafe\xCC\x81", "Caf?", true},         // "é" written as "e" and a combining accent is one character
        {"Cafe\xCC\x81", "Caf??", false},
        {"Caf\xC3\xA9", "Caf??", false},
        {"\xF0\x9F\x8E\xB5 song", "? song", true}, // a character outside the basic plane
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "?", true}, // a thumb with its skin tone
        {"abc", "a?c", true},
        {"abc", "a?d", false},
        {"abc", "abc", true},
        {"abc", "??", false},
        {"Муз", "М?з", true},
        {"Муз", "М?", false},
        {"", "", true},
        {"", "?", false},
        {"?", "a", false},                     // a "?" in the name is no wildcard
        {"e\xCC\x81t\xC3\xA9", "?t?", true},   // accent as two code points or as one: one "?" each
        {"\xF0\x9F\x8E\xB5x", "?x", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RemoteFileListReveal::fits(QString::fromUtf8(c.name), QString::fromUtf8(c.pattern)), c.fits)
            << c.name << " / " << c.pattern;

    // In a list, a folder whose accent was sent as two code points is still found by one "?".
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><FileListing Version=\"1\" Base=\"/\">"
                           "<Directory Name=\"Cafe\xCC\x81\"><File Name=\"menu.txt\" Size=\"3\"/></Directory></FileListing>";
    const DCFileList list = DCFileListReader::decode(xml, DCFileListLimits::standard()).value();
    const auto target = RemoteFileListReveal::resolve(QStringLiteral("Caf?/menu.txt"), list);
    EXPECT_NE(target.folder, 0);
    EXPECT_TRUE(target.item.has_value());
}
