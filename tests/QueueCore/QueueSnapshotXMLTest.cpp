/*
 * Checks what reading a queue snapshot XML file yields, either records or a QueueSnapshotError,
 * and how the underlying byte stream behaves when read directly. Document contents are covered by
 * fixtures whose outcomes are listed in a manifest; links, size limits, cancellation and files
 * that change during a read have tests of their own, mostly on files written to a temporary
 * directory. Errors are compared as whole values, so both kind and payload have to match.
 */
#include "AppLocalization/L10n.h"
#include "QueueCore/QueueSnapshotXML.h"
#include "QueueCore/SafeQueueXMLStream.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {
// The path is joined to KX_SOURCE_DIR at compile time, so the build must define that macro as a
// string literal.
QString fixture(const QString &name) { return QStringLiteral(KX_SOURCE_DIR "/tests/fixtures/queuesnapshots/") + name; }

Result<QList<QueueSnapshotRecord>, QueueSnapshotError> readFile(const QString &path, bool rejectSymlinks = false)
{
    return QueueSnapshotXML::read(QUrl::fromLocalFile(path), rejectSymlinks);
}

// Puts the kind number before the payload, so two errors with the same text but different kinds
// still differ, and a failed comparison prints both.
std::string describe(const QueueSnapshotError &e) { return (QString::number(int(e.kind())) + u' ' + e.payload()).toStdString(); }

// Rebuilds an error from its manifest notation. The text is split at "|": "a|b|c" gives key a with
// arguments b and c. A kind that matches none of the branches becomes cancelled.
QueueSnapshotError errorFrom(const QString &kind, const QString &rest)
{
    LocalizedMessage m;
    const QStringList parts = rest.split(u'|');
    m.key = parts.front();
    m.arguments = parts.mid(1);
    if (kind == u"invalidFormat")
        return QueueSnapshotError::invalidFormat(m);
    if (kind == u"limitExceeded")
        return QueueSnapshotError::limitExceeded(m);
    if (kind == u"unreadable")
        return QueueSnapshotError::unreadable(m);
    // This one word goes through the translation table, as the expected payload is localized text;
    // any other value is taken literally.
    if (kind == u"invalidPriority")
        return QueueSnapshotError::invalidPriority(rest == u"отсутствует" ? L10n::tr(ru("отсутствует")) : rest);
    if (kind == u"duplicateTarget")
        return QueueSnapshotError::duplicateTarget(rest);
    if (kind == u"forbiddenXML")
        return QueueSnapshotError::forbiddenXML();
    return QueueSnapshotError::cancelled();
}

// The file is closed, and so flushed, when f goes out of scope on return; callers can read or
// resize it at once. A name may include a subfolder, which must already exist.
QString writeTemp(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile f(dir.path() + u'/' + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
}
}

TEST(QueueSnapshotXML, FixturesGiveTheirExpectedOutcome)
{
    QFile manifest(fixture(QStringLiteral("cases.tsv")));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    int cases = 0;
    while (!manifest.atEnd()) {
        // Since the last character is always removed, the final line of the manifest has to end
        // with a line feed too.
        QString line = QString::fromUtf8(manifest.readLine());
        line.chop(1); // the line feed only: some expected texts begin or end with a blank
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QString file = line.section(u'\t', 0, 0);
        // Takes everything after the first tab, so further tabs stay part of the expected text.
        const QString expect = line.section(u'\t', 1);
        SCOPED_TRACE(file.toStdString());
        const auto result = readFile(fixture(file));
        // A success line is "ok " followed by target:size:downloaded:priority for each record,
        // separated by blanks. Dropping three characters removes the prefix; a bare "ok" leaves an
        // empty text, which matches a file without records.
        if (expect.startsWith(u"ok")) {
            ASSERT_TRUE(result.ok()) << describe(result.error());
            QStringList got;
            for (const auto &r : result.value())
                got << QStringLiteral("%1:%2:%3:%4").arg(r.target).arg(r.size).arg(r.downloaded).arg(rawValue(r.priority));
            EXPECT_EQ(got.join(u' ').toStdString(), expect.mid(3).toStdString());
        } else {
            ASSERT_FALSE(result.ok()) << "expected " << expect.toStdString();
            // Field 1 is the error kind; everything from field 2 on is its text, blanks included.
            EXPECT_EQ(describe(result.error()),
                      describe(errorFrom(expect.section(u' ', 1, 1), expect.section(u' ', 2))));
        }
        ++cases;
    }
    // Without this, a manifest holding nothing but comments would pass.
    EXPECT_GT(cases, 0);
}

TEST(QueueSnapshotXML, ForbiddenPatternSplitAcrossReadsIsFound)
{
    // The parser pulls 64 KiB at a time: put "<!DOC" at the end of the first read and "TYPE"
    // at the start of the second.
    QTemporaryDir dir;
    QByteArray bytes = "<Downloads>\n<!--";
    // The opening text is 16 bytes, so 65,536 - 16 - 5 = 65,515 blanks put the pattern at offset
    // 65,531, with five bytes left before the boundary. It sits inside an XML comment, where a
    // parser would accept it, so the refusal has to come from looking at the raw text.
    bytes += QByteArray(65'536 - bytes.size() - 5, ' ');
    bytes += "<!DOCTYPE x -->\n</Downloads>\n";
    ASSERT_EQ(bytes.indexOf("<!DOCTYPE"), 65'536 - 5);
    EXPECT_EQ(readFile(writeTemp(dir, QStringLiteral("split.xml"), bytes)).error(), QueueSnapshotError::forbiddenXML());
}

TEST(QueueSnapshotXML, SizeCapIsCheckedBeforeParsing)
{
    QTemporaryDir dir;
    const QString atCap = writeTemp(dir, QStringLiteral("cap.xml"), {});
    ASSERT_EQ(::truncate(QFile::encodeName(atCap).constData(), 536'870'912), 0); // sparse: zero bytes
    // Opened, then refused by the byte check at its first byte (NUL), not by the size cap.
    EXPECT_EQ(readFile(atCap).error(), QueueSnapshotError::invalidFormat(ru("поддерживается только корректный UTF-8")));
    // 536,870,912 is 512 × 1,024 × 1,024. The cap itself is still allowed, and a single byte more
    // changes the error.
    ASSERT_EQ(::truncate(QFile::encodeName(atCap).constData(), 536'870'913), 0);
    EXPECT_EQ(readFile(atCap).error(), QueueSnapshotError::limitExceeded(ru("XML больше 512 МиБ")));
}

TEST(QueueSnapshotXML, SymbolicLinks)
{
    QTemporaryDir dir;
    const QString real = writeTemp(dir, QStringLiteral("real.xml"), "<Downloads/>");
    const QString link = dir.path() + QStringLiteral("/link.xml");
    ASSERT_TRUE(QFile::link(real, link));
    EXPECT_TRUE(readFile(link, false).ok());
    const auto refused = readFile(link, true);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), QueueSnapshotError::Kind::unreadable);
    // ELOOP is what POSIX open reports when told not to follow a link and the last path component
    // is one. The payload is the system's own text for it.
    EXPECT_EQ(refused.error().payload(), QString::fromLocal8Bit(strerror(ELOOP)));
    EXPECT_TRUE(readFile(real, true).ok());

    const QString folderLink = dir.path() + QStringLiteral("/folder");
    ASSERT_TRUE(QDir().mkdir(dir.path() + QStringLiteral("/inner")));
    writeTemp(dir, QStringLiteral("inner/q.xml"), "<Downloads/>");
    ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/inner"), folderLink));
    EXPECT_TRUE(readFile(folderLink + QStringLiteral("/q.xml"), false).ok());
    // Here the file is a regular one and the link is the folder above it, which is refused with a
    // separate message.
    EXPECT_EQ(readFile(folderLink + QStringLiteral("/q.xml"), true).error(),
              QueueSnapshotError::unreadable(ru("не удалось открыть каталог снимка без symlink")));
}

TEST(QueueSnapshotXML, OnlyLocalRegularFiles)
{
    QTemporaryDir dir;
    // A directory exists and can be reached, so it is its type that gets refused.
    EXPECT_EQ(readFile(dir.path()).error(), QueueSnapshotError::unreadable(ru("поддерживаются только обычные файлы")));
    EXPECT_EQ(QueueSnapshotXML::read(QUrl(QStringLiteral("https://example.invalid/q.xml")), false).error(),
              QueueSnapshotError::unreadable(ru("нужен локальный обычный файл")));
    const auto missing = readFile(dir.path() + QStringLiteral("/none.xml"));
    EXPECT_EQ(missing.error(), QueueSnapshotError::unreadable(QString::fromLocal8Bit(strerror(ENOENT))));
}

TEST(QueueSnapshotXML, CancelledReadRaisesCancelled)
{
    const auto token = QueueCancelToken::make();
    token.cancel();
    // The token is already cancelled when the read starts, which makes the result independent of
    // timing.
    EXPECT_EQ(QueueSnapshotXML::read(QUrl::fromLocalFile(fixture(QStringLiteral("empty_root.xml"))), false, token).error(),
              QueueSnapshotError::cancelled());
}

TEST(QueueSnapshotXML, ErrorTexts)
{
    EXPECT_EQ(QueueSnapshotError::invalidPriority(QStringLiteral("7")).message(),
              ru("Неизвестный приоритет «{0}». Допустимы значения от 0 до 5.", "7"));
    // The language is named explicitly, so this check does not depend on the one currently set.
    EXPECT_EQ(L10n::tr(QueueSnapshotError::duplicateTarget(QStringLiteral("/a")).message(), AppLanguage::russian),
              QStringLiteral("В снимке повторяется путь назначения: /a"));
    // Equal payloads under different kinds must not compare equal; the other comparisons in these
    // tests rely on that.
    EXPECT_NE(QueueSnapshotError::invalidFormat(QStringLiteral("a")), QueueSnapshotError::unreadable(QStringLiteral("a")));
}

TEST(SafeQueueXMLStream, FileChangedWhileReadIsRefused)
{
    QTemporaryDir dir;
    const QString path = writeTemp(dir, QStringLiteral("q.xml"), "<Downloads>\n</Downloads>\n");
    auto opened = SafeQueueXMLStream::open(QUrl::fromLocalFile(path), false);
    ASSERT_TRUE(opened.ok());
    // Only a reference: opened owns the stream and must outlive its use.
    SafeQueueXMLStream &stream = *opened.value();
    // Eight bytes are far fewer than the 25 in the file, so data is still unread when the file
    // grows.
    char buffer[8];
    // A read of zero bytes returns 0 without ending or failing the stream.
    EXPECT_EQ(stream.read(buffer, 0), 0);
    EXPECT_EQ(stream.read(buffer, sizeof buffer), 8);
    EXPECT_EQ(stream.state(), SafeQueueXMLStream::State::open);
    QFile grow(path);
    ASSERT_TRUE(grow.open(QIODevice::Append));
    // Written through a second handle while the stream is open; closing it flushes the bytes
    // before the next read.
    grow.write("<!-- -->");
    grow.close();
    qint64 got = 0;
    // The loop stops on 0 at a normal end or on -1 at a failure, so the check after it tells the
    // two apart.
    while ((got = stream.read(buffer, sizeof buffer)) > 0) {
    }
    EXPECT_EQ(got, -1);
    EXPECT_EQ(stream.state(), SafeQueueXMLStream::State::error);
    EXPECT_EQ(stream.failure(),
              QueueSnapshotError::unreadable(ru("файл изменился во время чтения; повторите импорт")));
    EXPECT_EQ(stream.read(buffer, sizeof buffer), -1); // the first failure stays
    // Closing twice is allowed, and closed replaces the error state.
    stream.close();
    stream.close();
    EXPECT_EQ(stream.state(), SafeQueueXMLStream::State::closed);
}

TEST(SafeQueueXMLStream, RefusedBytesNeverReachTheParser)
{
    QTemporaryDir dir;
    // The explicit length of 12 covers the 11 characters of the tag plus 0xC3, the first byte of a
    // two-byte UTF-8 sequence whose second byte never comes.
    const QString path = writeTemp(dir, QStringLiteral("q.xml"), QByteArray("<Downloads>\xC3", 12));
    auto opened = SafeQueueXMLStream::open(QUrl::fromLocalFile(path), false);
    ASSERT_TRUE(opened.ok());
    char buffer[64];
    EXPECT_EQ(opened.value()->read(buffer, sizeof buffer), 12); // a sequence may end in the next read
    // Only at the end of the file is it certain that the sequence stays incomplete, so the failure
    // appears on the second read.
    EXPECT_EQ(opened.value()->read(buffer, sizeof buffer), -1);
    EXPECT_EQ(opened.value()->failure(), QueueSnapshotError::invalidFormat(ru("неполная последовательность UTF-8")));
}
