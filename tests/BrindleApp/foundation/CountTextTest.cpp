// Byte counts and count texts in both interface languages.
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/foundation/RussianPlural.h"

#include "support/InterfaceLanguageTest.h"

#include <gtest/gtest.h>

using CountTextTest = kxtest::InterfaceLanguageTest;

// Russian picks the word by the last digits: 21 goes with 1 and 22 with 2, but 11, 14 and 111 take
// the same form as 5. Units step by 1000, with no decimals for KB, one for MB and two from GB up.
// Rounding can change the unit: 999999 would round to 1000 KB and is written as 1.0 MB.
TEST_F(CountTextTest, ByteCountsInBothLanguages)
{
    struct Case {
        qint64 bytes;
        const char *russian;
        const char *english;
    };
    // Russian numbers use a comma and a no-break space; the negative count goes through the
    // units, never the word.
    const Case cases[] = {
        {0, "0 байт", "0 bytes"},
        {1, "1 байт", "1 byte"},
        {2, "2 байта", "2 bytes"},
        {4, "4 байта", "4 bytes"},
        {5, "5 байт", "5 bytes"},
        {11, "11 байт", "11 bytes"},
        {14, "14 байт", "14 bytes"},
        {21, "21 байт", "21 bytes"},
        {22, "22 байта", "22 bytes"},
        {111, "111 байт", "111 bytes"},
        {999, "999 байт", "999 bytes"},
        {1000, "1 КБ", "1 KB"},
        {1499, "1 КБ", "1 KB"},
        {999999, "1,0 МБ", "1.0 MB"},
        {1000000, "1,0 МБ", "1.0 MB"},
        {1500000, "1,5 МБ", "1.5 MB"},
        {2345678901, "2,35 ГБ", "2.35 GB"},
        {-1, "-0,001 КБ", "-0.001 KB"},
        {-5000, "-5 КБ", "-5 KB"},
        {5'000'000'000'000'000, "5\u00a0000,00 ТБ", "5,000.00 TB"},
    };
    for (const Case &c : cases) {
        // The call takes no language, so it must follow the one in use at that moment. Switching
        // twice per case also shows that no text or format lingers from the other language.
        use(AppLanguage::russian);
        EXPECT_EQ(FileSize::text(c.bytes), u8(c.russian)) << c.bytes;
        use(AppLanguage::english);
        EXPECT_EQ(FileSize::text(c.bytes), u8(c.english)) << c.bytes;
    }
}

TEST_F(CountTextTest, AFormatterIsUsedInTheGivenLocaleAndOnlyFromAKilobyte)
{
    use(AppLanguage::english);
    // The German locale is there to be overridden: the first result has a point, not the German
    // comma, because the locale passed to the call wins over the formatter's own.
    const ByteCountFormatStyle german = FileSize::makeFormatter().withLocale(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(FileSize::text(1500000, german, QLocale(QLocale::English, QLocale::UnitedStates)), u8("1.5 MB"));
    EXPECT_EQ(FileSize::text(1500000, german, QLocale(QLocale::Russian, QLocale::Russia)), u8("1,5 МБ"));
    // Below 1000 bytes the formatter is not used. The word follows the interface language, here
    // English, even though the locale passed in is Russian.
    EXPECT_EQ(FileSize::text(7, german, QLocale(QLocale::Russian, QLocale::Russia)), u8("7 bytes"));
    // The style alone writes in its own locale.
    EXPECT_EQ(german.format(1500000), u8("1,5 MB"));
}

// Counts are written without digit grouping, so 1000 stays "1000". A negative count takes the form
// of its absolute value: -1 goes with 1 and -2 with 2, in both languages.
TEST_F(CountTextTest, FilesAndUsersInBothLanguages)
{
    struct Case {
        long long count;
        const char *files;
        const char *users;
        const char *englishFiles;
        const char *englishUsers;
    };
    // 112 guards the exception for numbers ending in 11 to 14: by its last digit alone it would
    // wrongly take the form of 2.
    const Case cases[] = {
        {0, "0 файлов", "0 пользователей", "0 files", "0 users"},
        {1, "1 файл", "1 пользователь", "1 file", "1 user"},
        {2, "2 файла", "2 пользователя", "2 files", "2 users"},
        {3, "3 файла", "3 пользователя", "3 files", "3 users"},
        {5, "5 файлов", "5 пользователей", "5 files", "5 users"},
        {11, "11 файлов", "11 пользователей", "11 files", "11 users"},
        {21, "21 файл", "21 пользователь", "21 files", "21 users"},
        {22, "22 файла", "22 пользователя", "22 files", "22 users"},
        {112, "112 файлов", "112 пользователей", "112 files", "112 users"},
        {999, "999 файлов", "999 пользователей", "999 files", "999 users"},
        {1000, "1000 файлов", "1000 пользователей", "1000 files", "1000 users"},
        {999999, "999999 файлов", "999999 пользователей", "999999 files", "999999 users"},
        {1000000, "1000000 файлов", "1000000 пользователей", "1000000 files", "1000000 users"},
        {-1, "-1 файл", "-1 пользователь", "-1 file", "-1 user"},
        {-2, "-2 файла", "-2 пользователя", "-2 files", "-2 users"},
    };
    for (const Case &c : cases) {
        use(AppLanguage::russian);
        EXPECT_EQ(RussianPlural::files(c.count), u8(c.files));
        EXPECT_EQ(RussianPlural::users(c.count), u8(c.users));
        use(AppLanguage::english);
        EXPECT_EQ(RussianPlural::files(c.count), u8(c.englishFiles));
        EXPECT_EQ(RussianPlural::users(c.count), u8(c.englishUsers));
    }
}
