/*
 * Checks a typed key-value store that keeps one JSON file per domain in a folder. Most tests write
 * through one UserDefaults object and read through a fresh one on the same folder, so that the
 * file and not the memory is what gets compared. The rest plant damaged, foreign or leftover files
 * before the store is built, or make writes fail while it is in use. Throughout, a value of
 * another type reads as absent, and a refused change leaves memory, file and the changed signal
 * untouched.
 */
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/platform/XdgPaths.h"

#include "support/FullDisk.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace {
// One entry per typed reader of the store; readAs and allKinds both have to cover a new entry.
enum class Kind { boolean, integer, real, text, texts, bytes, dictionary };

// Which typed reader answers for a key: exactly one per stored type.
std::optional<QVariant> readAs(const UserDefaults &d, const QString &key, Kind kind)
{
    // A reader that has no value for the key breaks out of the switch and ends in the nullopt
    // below, so absent and differently typed look the same to the caller.
    switch (kind) {
    case Kind::boolean: if (auto v = d.boolValue(key)) return QVariant(*v); break;
    case Kind::integer: if (auto v = d.integer(key)) return QVariant(*v); break;
    case Kind::real: if (auto v = d.doubleValue(key)) return QVariant(*v); break;
    case Kind::text: if (auto v = d.string(key)) return QVariant(*v); break;
    case Kind::texts: if (auto v = d.stringList(key)) return QVariant(*v); break;
    case Kind::bytes: if (auto v = d.data(key)) return QVariant(*v); break;
    case Kind::dictionary: if (auto v = d.dictionary(key)) return QVariant(*v); break;
    }
    return std::nullopt;
}

struct Typed {
    // UTF-8 text, since one key below is Cyrillic; the tests convert it with fromUtf8.
    const char *key;
    QVariant value;
    Kind kind;
};

std::vector<Typed> typedCases()
{
    // Together with the map below this gives two levels of nesting, so types must be kept inside
    // dictionaries too and not just at the top.
    QVariantMap nested{{QStringLiteral("inner"), QVariant(qint64(7))}, {QStringLiteral("flag"), QVariant(false)}};
    QVariantMap dict{{QStringLiteral("version"), QVariant(qint64(2))},
                     {QStringLiteral("hubs"), QVariant(QStringList{QStringLiteral("adc://h:1")})},
                     {QStringLiteral("nested"), QVariant(nested)},
                     {QStringLiteral("blob"), QVariant(QByteArray("\x00\xff", 2))}};
    // These values are easily bent by plain JSON: the 64-bit limits lose digits when read as a
    // double, 170.0 looks like an integer, and infinity has no JSON number at all. Binary data is
    // given with an explicit length because it contains zero bytes.
    return {
        {"flag.true", QVariant(true), Kind::boolean},
        {"flag.false", QVariant(false), Kind::boolean},
        {"int.zero", QVariant(qint64(0)), Kind::integer},
        {"int.max", QVariant(std::numeric_limits<qint64>::max()), Kind::integer},
        {"int.min", QVariant(std::numeric_limits<qint64>::min()), Kind::integer},
        {"double.fraction", QVariant(0.72), Kind::real},
        {"double.whole", QVariant(170.0), Kind::real}, // stays a double, not an integer
        {"double.inf", QVariant(HUGE_VAL), Kind::real},
        {"text.empty", QVariant(QString()), Kind::text},
        {"text.unicode", QVariant(QStringLiteral("Журналы ✓ \"q\" \\ \n")), Kind::text},
        {"texts.empty", QVariant(QStringList{}), Kind::texts},
        {"texts.some", QVariant(QStringList{QStringLiteral("chat"), QStringLiteral("system")}), Kind::texts},
        {"bytes.binary", QVariant(QByteArray("\x00\x01\xfe\xff", 4)), Kind::bytes},
        {"dict", QVariant(dict), Kind::dictionary},
        {"ключ с пробелом", QVariant(QStringLiteral("v")), Kind::text},
    };
}

// The reload test tries each kind listed here on each key, so a kind left out would go unchecked.
constexpr Kind allKinds[] = {Kind::boolean, Kind::integer, Kind::real, Kind::text, Kind::texts, Kind::bytes, Kind::dictionary};
}

TEST(UserDefaults, EveryTypeSurvivesAReloadAndOtherTypesReadAsAbsent)
{
    QTemporaryDir dir;
    const auto cases = typedCases();
    {
        // The writing store is gone before the next one is built, so what is read below comes from
        // the file.
        UserDefaults d(dir.path());
        for (const Typed &c : cases)
            ASSERT_TRUE(d.setValue(QString::fromUtf8(c.key), c.value)) << c.key;
    }
    UserDefaults reloaded(dir.path());
    for (const Typed &c : cases) {
        const QString key = QString::fromUtf8(c.key);
        // 15 keys times 7 kinds make 105 reads: 15 must return the stored value and the other 90
        // nothing.
        for (Kind k : allKinds) {
            const auto got = readAs(reloaded, key, k);
            if (k == c.kind) {
                ASSERT_TRUE(got.has_value()) << c.key;
                EXPECT_EQ(*got, c.value) << c.key;
            } else {
                EXPECT_FALSE(got.has_value()) << c.key << " read as kind " << int(k);
            }
        }
    }
    // NaN is kept too, though it never equals itself.
    reloaded.set(QStringLiteral("nan"), std::nan(""));
    UserDefaults again(dir.path());
    ASSERT_TRUE(again.doubleValue(QStringLiteral("nan")).has_value());
    EXPECT_TRUE(std::isnan(*again.doubleValue(QStringLiteral("nan"))));
}

// A plain int is stored under the 64-bit integer type, so 3 comes back as qint64. A general
// QVariantList is refused although a QStringList is accepted, and a refused key does not exist
// afterwards.
TEST(UserDefaults, IntIsWidenedAndUnsupportedTypesAreRefused)
{
    QTemporaryDir dir;
    UserDefaults d(dir.path());
    d.set(QStringLiteral("slots"), 3);
    EXPECT_EQ(d.integer(QStringLiteral("slots")), std::optional<qint64>(3));
    EXPECT_FALSE(d.setValue(QStringLiteral("list"), QVariantList{1, 2}));
    EXPECT_FALSE(d.setValue(QStringLiteral("date"), QVariant(QDate(2020, 1, 1))));
    EXPECT_FALSE(d.contains(QStringLiteral("list")));
    EXPECT_FALSE(d.contains(QStringLiteral("date")));
    d.remove(QStringLiteral("slots"));
    // A fresh store on the same folder shows that the removal reached the file.
    EXPECT_FALSE(UserDefaults(dir.path()).contains(QStringLiteral("slots")));
}

TEST(UserDefaults, SeveralValuesInOneWrite)
{
    QTemporaryDir dir;
    UserDefaults d(dir.path());
    QStringList changed;
    QObject watching;
    QObject::connect(&d, &UserDefaults::changed, &watching, [&](const QString &k) { changed.append(k); });
    // The map is ordered by key, so the valid "a" comes before "bad". It must still not be stored,
    // because one unsupported value refuses the whole call.
    EXPECT_FALSE(d.setValues({{QStringLiteral("a"), 1}, {QStringLiteral("bad"), QVariant(QDate(2020, 1, 1))}}));
    EXPECT_TRUE(d.dictionaryRepresentation().isEmpty());
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_TRUE(d.setValues({{QStringLiteral("a"), 1}, {QStringLiteral("b"), QStringLiteral("x")}}));
    // One signal per key, in key order, although the values went out in a single call.
    EXPECT_EQ(changed, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    UserDefaults reread(dir.path());
    EXPECT_EQ(reread.integer(QStringLiteral("a")), std::optional<qint64>(1));
    EXPECT_EQ(reread.string(QStringLiteral("b")), std::optional<QString>(QStringLiteral("x")));
}

TEST(UserDefaults, NamedDomainsAreSeparateFiles)
{
    QTemporaryDir dir;
    UserDefaults d(dir.path());
    d.set(QStringLiteral("own"), true);
    const QVariantMap old{{QStringLiteral("hubBrowser.favorites.v2"), QVariant(QByteArray("{}"))}};
    // Another identity's store writes its own file, which this one reads.
    ASSERT_TRUE(UserDefaults(dir.path(), QStringLiteral("local.orrery.Kestrixhub")).setValues(old));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("local.orrery.Kestrixhub.json"))));
    // The object for the standard domain reads the other file on request, without mixing its keys
    // into its own, as the contains check below shows.
    EXPECT_EQ(d.persistentDomain(QStringLiteral("local.orrery.Kestrixhub")), std::optional<QVariantMap>(old));
    EXPECT_FALSE(d.persistentDomain(QStringLiteral("local.orrery.BrindlePrototype")).has_value());
    // The store's own domain can be asked for by name in the same way.
    EXPECT_EQ(d.persistentDomain(UserDefaults::standardDomain())->value(QStringLiteral("own")), QVariant(true));
    EXPECT_FALSE(d.contains(QStringLiteral("hubBrowser.favorites.v2")));
    // Names that would leave the folder are not domains.
    for (const char *bad : {"../x", "a/b", ".hidden", ""})
        EXPECT_FALSE(d.persistentDomain(QString::fromUtf8(bad)).has_value()) << bad;
}

TEST(UserDefaults, DamagedFilesAreSetAsideNotOverwritten)
{
    struct Case {
        const char *name;
        QByteArray contents;
    };
    // Three ways to be unreadable: JSON cut off inside a value, valid JSON without the expected
    // format and values entries, and bytes that are no text.
    const Case cases[] = {
        {"truncated json", "{\"format\": \"KestrixDC++ defaults\", \"values\": {\"a\": {\"bool\": tr"},
        {"foreign json", "{\"a\": 1}"},
        {"binary", QByteArray("\x00\x01\x02", 3)},
    };
    for (const Case &c : cases) {
        // A new folder per case, so that exactly one file set aside can be expected below.
        QTemporaryDir dir;
        const QString file = dir.filePath(UserDefaults::standardDomain() + QStringLiteral(".json"));
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.contents);
        }
        UserDefaults d(dir.path());
        EXPECT_TRUE(d.dictionaryRepresentation().isEmpty()) << c.name;
        // The first write after the failed read is the moment at which the old contents could be
        // lost.
        d.set(QStringLiteral("after"), true);
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("*.unreadable-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << c.name;
        QFile kept(dir.filePath(aside.first()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        // The damaged file is kept byte for byte, while the new value goes to a file under the
        // normal name.
        EXPECT_EQ(kept.readAll(), c.contents) << c.name;
        EXPECT_EQ(UserDefaults(dir.path()).boolValue(QStringLiteral("after")), std::optional<bool>(true)) << c.name;
    }
}

TEST(UserDefaults, AFileThatCannotBeOpenedIsNeverOverwritten)
{
    QTemporaryDir dir;
    // Something that exists but cannot be read as a file (root reads any file regardless of mode).
    const QString file = dir.filePath(UserDefaults::standardDomain() + QStringLiteral(".json"));
    // Creates a folder at the very path of the settings file. It is not empty, so neither opening
    // it nor renaming a file over it can succeed.
    ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("/inside")));
    UserDefaults d(dir.path());
    EXPECT_FALSE(d.set(QStringLiteral("k"), true));
    EXPECT_FALSE(d.contains(QStringLiteral("k"))); // refused, not kept where it would look saved
    ASSERT_TRUE(d.lastWriteError().has_value());
    EXPECT_TRUE(QFileInfo(file + QStringLiteral("/inside")).isDir());
}

// On a full disk nothing that was not written is reported or kept as saved: memory stays what
// the file holds, and nothing is told of a change.
TEST(UserDefaults, AFailedWriteChangesNothing)
{
    QTemporaryDir dir;
    UserDefaults d(dir.path());
    // Two values are stored while there is room: one that later writes try to change and one that
    // they try to remove.
    ASSERT_TRUE(d.set(QStringLiteral("kept"), qint64(1)));
    ASSERT_TRUE(d.set(QStringLiteral("gone"), QStringLiteral("x")));
    const QVariantMap before = d.dictionaryRepresentation();
    QStringList changed;
    QObject watching;
    // Connected after the two writes above, so the list holds nothing from the setup.
    QObject::connect(&d, &UserDefaults::changed, &watching, [&](const QString &k) { changed.append(k); });
    {
        kxtest::FullDisk full;
        // Stored is 1, so 2 needs a real write. The same goes for the new key, the group of two
        // and the removal that follow.
        EXPECT_FALSE(d.set(QStringLiteral("kept"), qint64(2)));
        EXPECT_FALSE(d.set(QStringLiteral("new"), true));
        EXPECT_FALSE(d.setValues({{QStringLiteral("kept"), 3}, {QStringLiteral("other"), 4}}));
        EXPECT_FALSE(d.remove(QStringLiteral("gone")));
        ASSERT_TRUE(d.lastWriteError().has_value());
        // EFBIG is the error for a write past the file size limit; the simulated full disk shows
        // up as this and not as ENOSPC.
        EXPECT_EQ(d.lastWriteError()->systemError, EFBIG);
        // Values already stored, and keys that are not there, need no write.
        EXPECT_TRUE(d.set(QStringLiteral("kept"), qint64(1)));
        EXPECT_TRUE(d.remove(QStringLiteral("absent")));
    }
    EXPECT_EQ(d.dictionaryRepresentation(), before);
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_EQ(UserDefaults(dir.path()).dictionaryRepresentation(), before);
    // Hidden files are counted because the temporary files start with a dot; the one file left is
    // the settings file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file is left";

    // With room again, the same change goes through.
    EXPECT_TRUE(d.set(QStringLiteral("kept"), qint64(2)));
    // A write that succeeds clears the error of the earlier ones.
    EXPECT_TRUE(d.lastWriteError() == std::nullopt);
    // The single entry also shows that none of the refused changes is reported late.
    EXPECT_EQ(changed, QStringList{QStringLiteral("kept")});
    EXPECT_EQ(UserDefaults(dir.path()).integer(QStringLiteral("kept")), std::optional<qint64>(2));
}

TEST(UserDefaults, ValuesOfUnknownTypeAreLeftOutTheRestIsRead)
{
    QTemporaryDir dir;
    QFile f(dir.filePath(UserDefaults::standardDomain() + QStringLiteral(".json")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Each value is wrapped in an object whose one key names its type, and integers are written as
    // text. So "42" is read as 42, "4x2" is no number, "date" is no known type, and "two" is left
    // out because it names two types. Entries inside a dictionary are wrapped the same way.
    f.write(R"({"format": "KestrixDC++ defaults", "version": 1, "values": {
        "good": {"int": "42"}, "future": {"date": "2020"}, "badInt": {"int": "4x2"},
        "two": {"bool": true, "int": "1"}, "deep": {"dictionary": {"x": {"bool": true}}}}})");
    // Closing flushes the buffer; a store built before that could find an empty file.
    f.close();
    UserDefaults d(dir.path());
    EXPECT_EQ(d.integer(QStringLiteral("good")), std::optional<qint64>(42));
    EXPECT_FALSE(d.contains(QStringLiteral("future")));
    EXPECT_FALSE(d.contains(QStringLiteral("badInt")));
    EXPECT_FALSE(d.contains(QStringLiteral("two")));
    EXPECT_EQ(d.dictionary(QStringLiteral("deep"))->value(QStringLiteral("x")), QVariant(true));
}

TEST(UserDefaults, StandardStoreLivesInPrivateConfigFolder)
{
    UserDefaults &d = UserDefaults::standard();
    d.set(QStringLiteral("logs.enabled.v1"), QStringList{QStringLiteral("chat")});
    const QString expected = kxtest::testHome() + QStringLiteral("/config/KestrixDC++/local.orrery.KestrixDC.json");
    EXPECT_EQ(d.filePath(), expected);
    EXPECT_TRUE(QFile::exists(expected));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(expected).constData(), &st), 0);
    // No permission bit for group or others, on the file here and on its folder below.
    EXPECT_EQ(st.st_mode & 077, 0u);
    ASSERT_EQ(::stat(QFile::encodeName(XdgPaths::appConfigDir()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

// A settings write cut short by a crash leaves its temporary file; the next start removes it.
TEST(UserDefaults, LeftoversOfInterruptedWritesAreRemovedAtStart)
{
    QTemporaryDir dir;
    // A complete settings file comes first, so the test can tell that the cleanup spares it.
    ASSERT_TRUE(UserDefaults(dir.path()).set(QStringLiteral("k"), true));
    // The leftover's name is a dot, the settings file's name, ".tmp-" and a suffix.
    const QString leftover = dir.filePath(QStringLiteral(".") + UserDefaults::standardDomain() + QStringLiteral(".json.tmp-Ab12Cd"));
    {
        QFile f(leftover);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"format\": \"KestrixDC++ def");
    }
    // Building the store is enough to clean up; no write is made.
    const UserDefaults again(dir.path());
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_EQ(again.boolValue(QStringLiteral("k")), std::optional<bool>(true));
}
