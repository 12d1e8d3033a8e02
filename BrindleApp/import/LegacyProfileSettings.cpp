// DCPlusPlus.xml: searched as text for the nickname, the connection settings and the shared
// folders, never parsed as XML.
#include "BrindleApp/foundation/TrimBlanks.h"
#include "BrindleApp/import/LegacyProfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace {
// The settings file is small; anything far larger is not the other client's.
constexpr qint64 settingsLimit = 16 * 1024 * 1024;

// Nullopt stands for a missing, oversized, unopenable or non-UTF-8 file alike, so callers cannot
// tell these apart.
std::optional<QString> settingsText(const QString &folder)
{
    const QString path = folder + QStringLiteral("/DCPlusPlus.xml");
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > settingsLimit)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Asks for one byte past the limit, so a file that grew after the size check shows up as too
    // long and is refused instead of being cut short.
    const QByteArray bytes = file.read(settingsLimit + 1);
    if (bytes.size() > settingsLimit)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // The conversion happens when the result is stored in the QString, so the error flag has to be
    // asked after that line.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The leading bracket and the trailing space in the search keep Slots from matching inside
// DownloadSlots; an element without a space after its name is not found. With gt at 18 and close
// at 23, the four characters from 19 on are the value.
std::optional<QString> value(const QString &text, const QString &name)
{
    const qsizetype open = text.indexOf(QLatin1Char('<') + name + QLatin1Char(' '));
    if (open < 0)
        return std::nullopt;
    const qsizetype gt = text.indexOf(QLatin1Char('>'), open);
    if (gt < 0)
        return std::nullopt;
    const qsizetype close = text.indexOf(QStringLiteral("</") + name + QLatin1Char('>'), gt + 1);
    if (close < 0)
        return std::nullopt;
    return TrimBlanks::spacesAndTabs(LegacyProfile::unescaped(text.mid(gt + 1, close - gt - 1))).toString();
}

std::optional<qint64> integerSetting(const QString &text, const QString &name)
{
    const auto v = value(text, name);
    return v ? LegacyProfile::integer(*v) : std::nullopt;
}

QString withoutTrailingSlashes(QString path)
{
    // The size test spares the root itself: "/srv/dc//" becomes "/srv/dc", but "///" stops at "/".
    while (path.size() >= 2 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}
}

// A value that is missing or out of range leaves its field unset; apply() then keeps our own
// setting.
LegacyProfile::Connection LegacyProfile::connectionFrom(const QString &text)
{
    Connection c;
    const auto incoming = integerSetting(text, QStringLiteral("IncomingConnections"));
    if (incoming && *incoming != 3) {
        const auto port = integerSetting(text, QStringLiteral("InPort"));
        // Ports below 1024 normally need privileges on Linux, so they are not taken over.
        if (port && *port >= 1024 && *port <= 65535)
            c.port = *port;
    }
    if (const auto n = integerSetting(text, QStringLiteral("Slots")); n && *n >= 1 && *n <= 20)
        c.uploadSlots = *n;
    // Zero and anything from 100 up become 100, while 8 stays 8; a negative number is ignored.
    if (const auto n = integerSetting(text, QStringLiteral("DownloadSlots")); n && *n >= 0)
        c.filesAtOnce = (*n == 0 || *n >= 100) ? 100 : *n;
    if (const auto dir = value(text, QStringLiteral("DownloadDirectory")); dir && dir->startsWith(QLatin1Char('/')))
        c.downloadDirectory = withoutTrailingSlashes(*dir);
    return c;
}

// Works on views into text, which outlives the loop. An unclosed Directory element ends the
// search, and the folders found before it are kept.
std::vector<LegacyProfile::SharedFolder> LegacyProfile::sharesFrom(const QString &text)
{
    std::vector<SharedFolder> folders;
    const qsizetype open = text.indexOf(QStringLiteral("<Share>"));
    if (open < 0)
        return folders;
    const qsizetype start = open + 7;
    const qsizetype close = text.indexOf(QStringLiteral("</Share>"), start);
    if (close < 0)
        return folders;
    QStringView section = QStringView(text).mid(start, close - start);
    while (true) {
        const qsizetype d = section.indexOf(QStringLiteral("<Directory"));
        if (d < 0)
            break;
        const qsizetype end = section.indexOf(QStringLiteral("</Directory>"), d);
        if (end < 0)
            break;
        const QStringView element = section.mid(d, end - d);
        // Moves past the closing tag (12 characters) before any check, so each continue below
        // still makes progress.
        section = section.mid(end + 12);
        const qsizetype gt = element.indexOf(QLatin1Char('>'));
        if (gt < 0)
            continue;
        const QStringView head = element.left(gt);
        const QString body = element.mid(gt + 1).toString();
        QString virtualName;
        if (const qsizetype v = head.indexOf(QStringLiteral("Virtual=\"")); v >= 0) {
            // The attribute's opening text is 9 characters long: with v at 11 and the closing
            // quote at 25, the name is the 5 characters from 20.
            const qsizetype q = head.indexOf(QLatin1Char('"'), v + 9);
            if (q >= 0)
                virtualName = unescaped(head.mid(v + 9, q - v - 9).toString());
        }
        const QString path = withoutTrailingSlashes(unescaped(body).trimmed());
        if (!path.startsWith(QLatin1Char('/')))
            continue;
        // Without a virtual name the last path component serves: "/srv/music" is shared as
        // "music".
        folders.push_back({virtualName.isEmpty() ? QFileInfo(path).fileName() : virtualName, path});
    }
    return folders;
}

QString LegacyProfile::nicknameFrom(const QString &text)
{
    const qsizetype open = text.indexOf(QStringLiteral("<Nick "));
    if (open < 0)
        return {};
    const qsizetype close = text.indexOf(QStringLiteral("</Nick>"), open + 6);
    if (close < 0)
        return {};
    const qsizetype gt = text.indexOf(QLatin1Char('>'), open + 6);
    // A bracket found at or beyond the closing tag would belong to another tag, so the opening one
    // is unfinished and there is no nickname.
    if (gt < 0 || gt >= close)
        return {};
    return singleLine(text.mid(gt + 1, close - gt - 1), 64);
}

LegacyProfile::Connection LegacyProfile::readConnection(const QString &folder)
{
    const auto text = settingsText(folder);
    return text ? connectionFrom(*text) : Connection{};
}

std::vector<LegacyProfile::SharedFolder> LegacyProfile::readShares(const QString &folder)
{
    const auto text = settingsText(folder);
    return text ? sharesFrom(*text) : std::vector<SharedFolder>{};
}
