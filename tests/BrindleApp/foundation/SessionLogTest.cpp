/*
 * Drives a SessionLog over a temporary folder and reads the files it leaves behind. Writes finish
 * some time after the call that asked for them, so a test calls settle() before it looks at files
 * or at failure(), or destroys the log, which waits for the writer. Kinds of entries start
 * switched off and are turned on with setOn() before they are logged. Folder names and messages
 * follow the selected language, which is shared by the whole process, so the fixture sets it
 * before and after each test. The torn-line test skips the log and calls
 * SessionLogWriter::appendNow, which returns its result directly.
 */
#include "BrindleApp/foundation/SessionLog.h"

#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/foundation/SessionLogWriter.h"
#include "support/FullDisk.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

// Readable failures for Qt texts.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
// gtest finds PrintTo through the argument's namespace, so it stands in the global one beside the
// Qt types and not in the unnamed namespace below.
inline void PrintTo(const QStringList &l, std::ostream *os) { *os << '[' << l.join(QStringLiteral("|")).toStdString() << ']'; }

namespace {
// A stamp is 19 characters and a space. Those 20 are what lines() cuts off and what the roll-over
// test adds to the expected file size.
const QRegularExpression kStamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "));

// The root is a path below a temporary directory that does not exist yet: a first write has to
// create it, and one test can put a plain file in its place.
class SessionLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected folder names, units and failure texts are Russian, so the language is fixed
        // before the log is built.
        LanguageSelection::shared().select(AppLanguage::russian);
        defaults = std::make_unique<UserDefaults>(config.path());
        root = logs.path() + QStringLiteral("/Журналы");
        log = std::make_unique<SessionLog>(*defaults, root);
    }
    // A test that switched to English would otherwise leave that language to whatever runs next in
    // the process.
    void TearDown() override { LanguageSelection::shared().select(AppLanguage::russian); }

    // Waits up to ten seconds for queued writes. It runs the event loop instead of sleeping,
    // because the writer's results come back to the log as events.
    void settle()
    {
        const QDeadlineTimer deadline(10000);
        while (log->pendingWrites() > 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // A fatal failure here ends settle() alone, not the test that called it, so the caller's
        // checks still run after a time-out.
        ASSERT_EQ(log->pendingWrites(), 0);
    }
    // The lines of a log file without their time stamps.
    QStringList lines(const QString &relative)
    {
        // A file that cannot be opened gives "<missing>", which no expected list contains, so an
        // absent log is not mistaken for an empty one.
        QFile f(root + QLatin1Char('/') + relative);
        if (!f.open(QIODevice::ReadOnly))
            return {QStringLiteral("<missing>")};
        // The splitting below skips empty parts and would hide a missing final line feed, so that
        // is checked on the whole text first.
        const QString text = QString::fromUtf8(f.readAll());
        EXPECT_TRUE(text.endsWith(QLatin1Char('\n')));
        QStringList out;
        for (const QString &l : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // Lines without a full stamp are kept and marked instead of being dropped. The
            // torn-line test relies on this to see the fragment "2026-01-01".
            if (kStamp.match(l).hasMatch())
                out.append(l.mid(20));
            else
                out.append(QStringLiteral("<unstamped>") + l);
        }
        return out;
    }
    // Without a scope the message is hub chat; with one it belongs to the private conversation of
    // that name. The own flag puts "→ " before the author in the written line.
    static HubChatMessage message(const QString &from, const QString &text, std::optional<QString> scope = {}, bool own = false)
    {
        return {0, std::move(scope), from, text, own};
    }

    // Members are destroyed in reverse order: the log goes first and waits for its writer, then
    // the settings it refers to, and last the folders both use.
    QTemporaryDir config, logs;
    QString root;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<SessionLog> log;
};
}

TEST_F(SessionLogTest, DefaultFolderIsInTheDataFolder)
{
    // Built without a root, so directory() shows the default place. Nothing is logged through it.
    SessionLog standard(*defaults);
    EXPECT_EQ(standard.directory(), kxtest::testHome() + QStringLiteral("/data/KestrixDC++/Журналы"));
}

TEST_F(SessionLogTest, OnlyEnabledKindsAreWrittenAndCounted)
{
    EXPECT_TRUE(log->enabled().isEmpty());
    // With every kind off the message is neither written nor counted.
    log->chat({message(QStringLiteral("a"), QStringLiteral("x"))}, QStringLiteral("adc://hub:1"));
    EXPECT_EQ(log->written(), 0);

    log->setOn(SessionLogKind::chat, true);
    // The third message has a scope, so it is private and still switched off: two of the three
    // lines are counted and no folder for private messages appears.
    log->chat({message(QStringLiteral("Me"), QStringLiteral("hi"), {}, true), message(QStringLiteral("bob"), QStringLiteral("yo")),
               message(QStringLiteral("eve"), QStringLiteral("psst"), QStringLiteral("eve"))},
              QStringLiteral("adc://hub:1"));
    settle();
    EXPECT_EQ(log->written(), 2);
    EXPECT_EQ(lines(QStringLiteral("Чат/adc___hub_1.log")), (QStringList{QStringLiteral("→ <Me> hi"), QStringLiteral("<bob> yo")}));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/Личные")));
    EXPECT_FALSE(log->failure().has_value());

    log->setOn(SessionLogKind::privateMessages, true);
    log->setOn(SessionLogKind::system, true);
    // Private lines are filed by scope and not by author, so the reply from "Me" lands in eve's
    // file. The scope "joe/..:x" is cleaned as the hub address is and becomes "joe_.._x", so it
    // cannot name another folder.
    log->chat({message(QStringLiteral("eve"), QStringLiteral("1"), QStringLiteral("eve")),
               message(QStringLiteral("Me"), QStringLiteral("2"), QStringLiteral("eve"), true),
               message(QStringLiteral("joe"), QStringLiteral("3"), QStringLiteral("joe/..:x"))},
              QStringLiteral("dchub://a.b:411"));
    log->system(QStringLiteral("dchub://a.b:411"), QStringLiteral("Соединение потеряно"));
    log->upload(QStringLiteral("x.iso"), 5, QStringLiteral("bob")); // uploads are off
    settle();
    EXPECT_EQ(lines(QStringLiteral("Личные/dchub___a.b_411-eve.log")), (QStringList{QStringLiteral("<eve> 1"), QStringLiteral("→ <Me> 2")}));
    EXPECT_EQ(lines(QStringLiteral("Личные/dchub___a.b_411-joe_.._x.log")), QStringList{QStringLiteral("<joe> 3")});
    EXPECT_EQ(lines(QStringLiteral("Система/system.log")), QStringList{QStringLiteral("[dchub://a.b:411] Соединение потеряно")});
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/Отдача")));
    // The two chat lines from before, three private ones and one system line; the upload adds
    // nothing because its kind is off.
    EXPECT_EQ(log->written(), 6);

    // Stored sorted by raw value; unknown texts in the setting are dropped when read.
    EXPECT_EQ(defaults->stringList(SessionLog::enabledKey()),
              std::optional<QStringList>(QStringList{QStringLiteral("chat"), QStringLiteral("privateMessages"), QStringLiteral("system")}));
    defaults->set(SessionLog::enabledKey(), QStringList{QStringLiteral("uploads"), QStringLiteral("bogus")});
    SessionLog reread(*defaults, root);
    EXPECT_EQ(reread.enabled(), QList<SessionLogKind>{SessionLogKind::uploads});
}

TEST_F(SessionLogTest, BatchesAndLinesAreCappedAtTheirBounds)
{
    log->setOn(SessionLogKind::chat, true);
    QList<HubChatMessage> batch;
    for (int i = 0; i < 1500; ++i)
        batch.append(message(QStringLiteral("n"), QString::number(i)));
    // One call takes at most 1000 messages and keeps the first ones: of 0 to 1499 the last written
    // is 999, and the rest are not counted either.
    log->chat(batch, QStringLiteral("big"));
    settle();
    const QStringList got = lines(QStringLiteral("Чат/big.log"));
    // Fatal, because last() below needs a list that is not empty.
    ASSERT_EQ(got.size(), 1000);
    EXPECT_EQ(got.last(), QStringLiteral("<n> 999"));
    EXPECT_EQ(log->written(), 1000);

    struct Case {
        const char *name;
        QString text;
        QString expected; // the entry as written: "<n> " + text, cut to 4096 characters
    };
    const QString e = QStringLiteral("e\u0301"); // one character, two code units
    // The prefix "<n> " takes 4 of the 4096 characters, which leaves 4092 for the text: 4092 fit
    // whole and 4093 lose one. In the last row 4092 characters are 8184 code units, so a cut that
    // counted code units would keep about half of them.
    const Case cases[] = {
        {"exactly at the bound", QString(4092, QLatin1Char('x')), QStringLiteral("<n> ") + QString(4092, QLatin1Char('x'))},
        {"one over", QString(4093, QLatin1Char('x')), QStringLiteral("<n> ") + QString(4092, QLatin1Char('x'))},
        {"5000 characters", QString(4996, QLatin1Char('y')), QStringLiteral("<n> ") + QString(4092, QLatin1Char('y'))},
        {"combining characters count once", e.repeated(4200), QStringLiteral("<n> ") + e.repeated(4092)},
    };
    for (const Case &c : cases) {
        // The writer appends, so without this the second row would find the first row's line as
        // well.
        QFile::remove(root + QStringLiteral("/Чат/cap.log"));
        log->chat({message(QStringLiteral("n"), c.text)}, QStringLiteral("cap"));
        settle();
        EXPECT_EQ(lines(QStringLiteral("Чат/cap.log")), QStringList{c.expected}) << c.name;
    }
}

TEST_F(SessionLogTest, NamesAreSafeFileNames)
{
    struct Case {
        QString in;
        QString out;
    };
    // The rows cover trimming, the fallback "hub" when nothing is left, the cap of 80 characters,
    // and replacement by underscores. Line breaks and the null character are replaced like
    // separators, while dots stay. U+0600 joins the slash after it into one cluster, so looking at
    // whole clusters would miss that slash.
    const Case cases[] = {
        {QStringLiteral("dchub://a.b:411"), QStringLiteral("dchub___a.b_411")},
        {QStringLiteral("   "), QStringLiteral("hub")},
        {QStringLiteral(""), QStringLiteral("hub")},
        {QStringLiteral(" \t nick\t "), QStringLiteral("nick")},
        {QString(100, QLatin1Char('n')), QString(80, QLatin1Char('n'))},
        {QStringLiteral("a\r\nb"), QStringLiteral("a_b")}, // CR LF is one character
        {QStringLiteral("a\nb\u2028c\u0085d"), QStringLiteral("a_b_c_d")},
        {QStringLiteral("..\\..\\etc"), QStringLiteral(".._.._etc")},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QStringLiteral("a_b")},
        {QStringLiteral("\u0600/x"), QStringLiteral("\u0600_x")}, // a separator inside a cluster
        {QStringLiteral("ник"), QStringLiteral("ник")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SessionLog::name(c.in), c.out) << c.in.toStdString();
    // Long non-Latin names stay short enough in bytes for "<hub>-<nick>.1.log".
    const QString cyrillic = SessionLog::name(QString(100, QChar(u'ж')));
    EXPECT_LE(cyrillic.toUtf8().size(), SessionLog::maxNameBytes);
    // Each letter takes two bytes in UTF-8. The cap of 80 characters alone would leave 160 bytes;
    // the byte bound cuts further, to 60 letters or 120 bytes.
    EXPECT_EQ(cyrillic, QString(60, QChar(u'ж')));
}

TEST_F(SessionLogTest, LongNonLatinConversationNamesCanBeWritten)
{
    log->setOn(SessionLogKind::privateMessages, true);
    // Common Linux file systems allow 255 bytes in a file name. Two names of 80 such letters would
    // need 160 + 1 + 160 + 4 = 325 with the dash and ".log"; cut to 60 letters each they need 245,
    // and 247 with ".1.log".
    log->chat({message(QStringLiteral("x"), QStringLiteral("hi"), QString(80, QChar(u'ж')))}, QString(80, QChar(u'д')));
    settle();
    EXPECT_FALSE(log->failure().has_value()) << log->failure().value_or(QString()).toStdString();
    EXPECT_EQ(lines(QStringLiteral("Личные/") + QString(60, QChar(u'д')) + QLatin1Char('-') + QString(60, QChar(u'ж')) + QStringLiteral(".log")),
              QStringList{QStringLiteral("<x> hi")});
}

TEST_F(SessionLogTest, DurationsAndEntryTexts)
{
    struct Case {
        double seconds;
        const char *text;
    };
    // Seconds are rounded first, halves up, and then split: 59.5 becomes 60 and so 1 minute 0
    // seconds, not 0 minutes 60. Minutes do not turn into hours, and negative or NaN input counts
    // as zero.
    const Case cases[] = {{0.4, "0 с"}, {59.5, "1 мин 0 с"}, {125, "2 мин 5 с"}, {-3, "0 с"}, {0.5, "1 с"}, {3600, "60 мин 0 с"},
                          {std::nan(""), "0 с"}};
    for (const Case &c : cases)
        EXPECT_EQ(SessionLog::duration(c.seconds), QString::fromUtf8(c.text)) << c.seconds;

    log->setOn(SessionLogKind::downloads, true);
    log->setOn(SessionLogKind::uploads, true);
    // The sizes try the Russian plural forms: 2 takes "байта", while 1 and 512 take "байт". A
    // download with an empty list of sources shows a dash in their place.
    log->download(QStringLiteral("a.iso"), 512, {QStringLiteral("x"), QStringLiteral("y")}, 125);
    log->download(QStringLiteral("b.iso"), 1, {}, 3);
    log->upload(QStringLiteral("c.txt"), 2, QStringLiteral("—"));
    settle();
    EXPECT_EQ(lines(QStringLiteral("Загрузки/downloads.log")),
              (QStringList{QStringLiteral("a.iso · 512 байт · от x, y · 2 мин 5 с"), QStringLiteral("b.iso · 1 байт · от — · 3 с")}));
    EXPECT_EQ(lines(QStringLiteral("Отдача/uploads.log")), QStringList{QStringLiteral("c.txt · 2 байта · —")});
}

TEST_F(SessionLogTest, LogsRollOverWhenTheyReachTheirBound)
{
    log->setOn(SessionLogKind::system, true);
    const QString path = root + QStringLiteral("/Система/system.log");
    const QString older = root + QStringLiteral("/Система/system.1.log");
    struct Case {
        const char *name;
        qint64 size;
        bool rolled;
    };
    // The size is judged before the new line is added. A log one byte below the bound still takes
    // the line and ends above it; from the bound upwards the log is moved aside first.
    const Case cases[] = {
        {"one byte below", SessionLogWriter::rollOverBytes - 1, false},
        {"exactly at the bound", SessionLogWriter::rollOverBytes, true},
        {"above, replacing an older part", SessionLogWriter::rollOverBytes + 5, true},
    };
    for (const Case &c : cases) {
        // No write has created the folder yet, and QFile does not make missing folders.
        QDir().mkpath(QFileInfo(path).absolutePath());
        {
            // The inner scope closes the file, so its size and last byte are in place before the
            // writer looks at it.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_TRUE(f.resize(c.size)); // sparse: instant and takes no disk
            // Without this line feed the writer would take the last line for a torn one and add a
            // feed of its own, and the size expected in the first row would be one too small.
            ASSERT_TRUE(f.seek(c.size - 1) && f.write("\n") == 1); // ends as a log does
        }
        if (c.rolled) {
            // An older part is already there, so moving the log aside has to replace it and not
            // stop at the existing name.
            QFile o(older);
            ASSERT_TRUE(o.open(QIODevice::WriteOnly | QIODevice::Truncate));
            o.write("stale older part");
        }
        log->system(QStringLiteral("h"), QStringLiteral("after"));
        settle();
        EXPECT_FALSE(log->failure().has_value()) << c.name;
        if (c.rolled) {
            // The size is that of the old log and not of the short stale text, which shows the
            // replacement took place.
            EXPECT_EQ(QFileInfo(older).size(), c.size) << c.name;
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QList<QByteArray> got = f.readAll().split('\n');
            // The line that points to the older part, the new entry, and the empty piece behind
            // the final line feed. The pointer line carries no stamp, so the file is split here
            // and not through lines().
            ASSERT_EQ(got.size(), 3) << c.name;
            EXPECT_EQ(got[0], QByteArray("Предыдущая часть журнала: system.1.log")) << c.name;
            EXPECT_TRUE(got[1].endsWith(" [h] after")) << c.name;
        } else {
            EXPECT_FALSE(QFileInfo::exists(older)) << c.name;
            // The line adds 30 bytes: 20 for the stamp and its space, 10 for the text with its
            // line feed.
            EXPECT_EQ(QFileInfo(path).size(), c.size + 20 + qint64(QByteArray("[h] after\n").size())) << c.name;
        }
        QFile::remove(older);
    }
}

TEST_F(SessionLogTest, LinksAndOddFilesAreRefused)
{
    log->setOn(SessionLogKind::system, true);
    const QString dir = root + QStringLiteral("/Система");
    QDir().mkpath(dir);
    const QString outside = logs.path() + QStringLiteral("/outside.txt");
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    // The log's own path is now a link to a file outside the root. An append that followed it
    // would change "keep"; the refusal has to leave both the target and the link as they were.
    ASSERT_TRUE(QFile::link(outside, dir + QStringLiteral("/system.log")));
    log->system(QStringLiteral("h"), QStringLiteral("x"));
    settle();
    ASSERT_TRUE(log->failure().has_value());
    EXPECT_TRUE(log->failure()->startsWith(QStringLiteral("Не удалось записать журнал: ")));
    QFile f(outside);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep"));
    EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/system.log")).isSymLink());

    // A FIFO where the log should be must not block the writer.
    QFile::remove(dir + QStringLiteral("/system.log"));
    // A plain open of a FIFO for writing waits until somebody reads from it. Nobody does here, so
    // such a writer would hang and settle() would time out.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + QStringLiteral("/system.log")).constData(), 0600), 0);
    log->system(QStringLiteral("h"), QStringLiteral("x"));
    settle();
    EXPECT_TRUE(log->failure().has_value());

    // The next good write clears the failure.
    QFile::remove(dir + QStringLiteral("/system.log"));
    log->system(QStringLiteral("h"), QStringLiteral("x"));
    settle();
    EXPECT_FALSE(log->failure().has_value());
}

TEST_F(SessionLogTest, UnwritableRootReportsAFailureButCountsTheLines)
{
    // A file where the logs folder should be (permissions do not stop root, a file does).
    {
        QFile f(root);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    log->setOn(SessionLogKind::chat, true);
    log->chat({message(QStringLiteral("a"), QStringLiteral("b"))}, QStringLiteral("h"));
    settle();
    // The count covers lines handed to the writer, whatever becomes of them on disk; failure() is
    // what tells that they were lost.
    EXPECT_EQ(log->written(), 1);
    ASSERT_TRUE(log->failure().has_value());
    EXPECT_TRUE(log->failure()->startsWith(QStringLiteral("Не удалось записать журнал: "))) << log->failure()->toStdString();
    // Some reason has to follow the fixed beginning of the message.
    EXPECT_GT(log->failure()->size(), QStringLiteral("Не удалось записать журнал: ").size());
}

TEST_F(SessionLogTest, ALanguageSwitchStartsFoldersInTheNewLanguage)
{
    log->setOn(SessionLogKind::chat, true);
    log->chat({message(QStringLiteral("a"), QStringLiteral("1"))}, QStringLiteral("h"));
    // There is no settle() before the switch, so the first write may still be waiting. Its folder
    // must be the one chosen when chat() was called and not when the writer reaches it.
    LanguageSelection::shared().select(AppLanguage::english);
    log->chat({message(QStringLiteral("a"), QStringLiteral("2"))}, QStringLiteral("h"));
    settle();
    EXPECT_EQ(lines(QStringLiteral("Чат/h.log")), QStringList{QStringLiteral("<a> 1")});
    EXPECT_EQ(lines(QStringLiteral("Chat/h.log")), QStringList{QStringLiteral("<a> 2")});
}

TEST_F(SessionLogTest, ALogGoneBeforeItsWritesFinishIsSafe)
{
    log->setOn(SessionLogKind::chat, true);
    QList<HubChatMessage> batch;
    for (int i = 0; i < 1000; ++i)
        batch.append(message(QStringLiteral("n"), QString(300, QLatin1Char('x'))));
    // Each batch is exactly at the bound of 1000 lines, so none is cut, and without a settle()
    // there can be writes still waiting when the log is destroyed.
    for (int i = 0; i < 5; ++i)
        log->chat(batch, QStringLiteral("h"));
    log.reset(); // waits for the writer; the results have nobody to go to
    // Gives a result still queued for the destroyed log the chance to be delivered, which must do
    // no harm.
    QCoreApplication::processEvents();
    // All five batches are on disk: destroying the log finishes waiting writes and does not drop
    // them.
    EXPECT_EQ(lines(QStringLiteral("Чат/h.log")).size(), 5000);
}

// A disk that fills up in the middle of a batch leaves a last line without its line feed; the
// next batch starts on a line of its own rather than being joined to it.
TEST_F(SessionLogTest, AnAppendAfterATornLastLineStartsOnANewLine)
{
    const QString folder = QStringLiteral("Система");
    const QString path = root + QLatin1Char('/') + folder + QStringLiteral("/system.log");
    // appendNow takes lines that already carry their stamps and returns the failure text, or
    // nothing when the write went well.
    ASSERT_FALSE(SessionLogWriter::appendNow(root, {QStringLiteral("2026-01-01 10:00:00 first")}, folder,
                                             QStringLiteral("system")).has_value());
    const qint64 before = QFileInfo(path).size();
    {
        // The limit is a file size, so this leaves room for ten more bytes: "2026-01-01" gets in
        // and the rest of the line does not. The limit ends with the scope, before the next
        // append.
        kxtest::FullDisk full(rlim_t(before + 10));
        const auto failed = SessionLogWriter::appendNow(
            root, {QStringLiteral("2026-01-01 10:00:01 a line longer than the room that is left")}, folder,
            QStringLiteral("system"));
        ASSERT_TRUE(failed.has_value());
        EXPECT_TRUE(failed->startsWith(QStringLiteral("Не удалось записать журнал: ")));
    }
    ASSERT_EQ(QFileInfo(path).size(), before + 10) << "the batch was cut where the disk was full";
    ASSERT_FALSE(SessionLogWriter::appendNow(root, {QStringLiteral("2026-01-01 10:00:02 after")}, folder,
                                             QStringLiteral("system")).has_value());
    // The fragment stays as a line of its own, unstamped because the time is missing. Had the next
    // batch been joined to it, "after" would not be a separate entry.
    EXPECT_EQ(lines(folder + QStringLiteral("/system.log")),
              (QStringList{QStringLiteral("first"), QStringLiteral("<unstamped>2026-01-01"), QStringLiteral("after")}));
    // A file that ends as it should gets nothing added in between.
    ASSERT_FALSE(SessionLogWriter::appendNow(root, {QStringLiteral("2026-01-01 10:00:03 last")}, folder,
                                             QStringLiteral("system")).has_value());
    EXPECT_EQ(lines(folder + QStringLiteral("/system.log")).size(), 4);
}

// Writes cut short by a crash leave temporary files in the log folders; a new start removes the
// ones of our own naming and nothing else.
TEST_F(SessionLogTest, LeftoversOfInterruptedWritesAreRemovedAtStart)
{
    const QString kind = root + QStringLiteral("/Чат");
    ASSERT_TRUE(QDir().mkpath(kind));
    // Names to be removed have a leading dot, the log's name and ".tmp-" with six letters or
    // digits, in the root as well as in a kind's folder. Those kept each miss something: the first
    // is a real log, the second has a suffix of five letters, the third has no leading dot.
    const QStringList leftovers{root + QStringLiteral("/.system.log.tmp-a1B2c3"),
                                kind + QStringLiteral("/.hub.log.tmp-Zz9Yy8")};
    const QStringList kept{kind + QStringLiteral("/hub.log"), kind + QStringLiteral("/.hub.log.tmp-short"),
                           kind + QStringLiteral("/notes.tmp-a1B2c3")};
    for (const QString &p : leftovers + kept) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << p.toStdString();
        f.write("x");
    }
    log.reset();
    // The clean-up belongs to the start of a log, and the fixture's own log started before these
    // files existed.
    log = std::make_unique<SessionLog>(*defaults, root);
    log.reset(); // waits for the writer's work
    for (const QString &p : leftovers)
        EXPECT_FALSE(QFileInfo::exists(p)) << p.toStdString();
    for (const QString &p : kept)
        EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
}

// A full disk: switching a kind on is refused as a whole, so the switch shown is the one stored.
TEST_F(SessionLogTest, ASwitchThatCannotBeSavedIsNotMade)
{
    ASSERT_TRUE(log->setOn(SessionLogKind::system, true));
    {
        kxtest::FullDisk full;
        EXPECT_FALSE(log->setOn(SessionLogKind::chat, true));
        // Switching off has to be saved as well, so it is refused in the same way and system stays
        // on.
        EXPECT_FALSE(log->setOn(SessionLogKind::system, false));
    }
    EXPECT_EQ(log->enabled(), QList<SessionLogKind>{SessionLogKind::system});
    // A new log reads the stored setting, which must agree with what the running one shows.
    EXPECT_EQ(SessionLog(*defaults, root).enabled(), QList<SessionLogKind>{SessionLogKind::system});
}
