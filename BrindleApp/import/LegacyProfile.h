#pragma once
// Reading another client's settings folder (EiskaltDC++): its favourites, shared folders,
// connection settings, download queue and begun downloads, into plans this application can
// show and carry over. Nothing here writes to that folder or keeps state between calls.
#include "BrindleApp/hublink/HubFavorite.h"
#include "BrindleApp/hublink/HubTextEncoding.h"
#include "BrindleApp/queue/DownloadSource.h"
#include "QueueCore/QueuePriority.h"

#include "AppLocalization/LocalizedMessage.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

class LegacyProfile {
public:
    // Why an item of the other client is not carried over, in this order when listed.
    enum class Left { address, nickname, unnamedPerson, fileDetails, place, alreadyHere };
    static const std::vector<Left> &allLeft();
    // The reason's text; the summary passes it through the label lookup.
    static QString rawValue(Left reason);

    struct Person {
        QString nickname;
        QString cid;
        QString hubAddress; // canonical, or empty
        bool grantsSlot = false;
        friend bool operator==(const Person &, const Person &) = default;
    };

    struct Plan {
        std::vector<HubFavorite> hubs;
        qint64 hubsAlreadyHere = 0;
        std::vector<HubFavorite> present;
        std::map<QString, QString> hubPasswords;
        std::vector<Person> people;
        qint64 files = 0;
        qint64 fileBytes = 0;
        qint64 awaited = 0;
        qint64 awaitedByCID = 0;
        qint64 withoutSources = 0;
        std::map<Left, qint64> left;
        qint64 renamed = 0;
        qint64 passwords = 0;
        qint64 replaced = 0;
        qint64 keptWithProgress = 0;
        qint64 resumed = 0;
        qint64 resumedBytes = 0;
        // Hubs on a local or private address whose auto-connect was not carried over.
        qint64 localNotAutomatic = 0;
        // Queue targets outside every download folder the user chose, in file order.
        std::vector<QString> outside;

        void leave(Left reason, qint64 count);
        // Adds a chunk's queue counts; nothing else of it.
        void take(const Plan &other);
        friend bool operator==(const Plan &, const Plan &) = default;
    };

    // The one error of every reader, with its user text.
    class Trouble : public std::exception {
    public:
        enum class Kind { unreadable, notThisKind };
        static Trouble unreadable(QString detail) { return Trouble(Kind::unreadable, std::move(detail)); }
        static Trouble notThisKind(QString detail) { return Trouble(Kind::notThisKind, std::move(detail)); }
        Kind kind() const { return m_kind; }
        const QString &detail() const { return m_detail; }
        QString errorDescription() const;
        const char *what() const noexcept override { return "legacy profile"; }
        friend bool operator==(const Trouble &a, const Trouble &b)
        {
            return a.m_kind == b.m_kind && a.m_detail == b.m_detail;
        }

    private:
        Trouble(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) {}
        Kind m_kind;
        QString m_detail;
    };

    struct Row {
        QString name;
        QHash<QString, QString> attributes;
    };

    struct SharedFolder {
        QString name;
        QString path;
        friend bool operator==(const SharedFolder &, const SharedFolder &) = default;
    };

    struct Connection {
        std::optional<qint64> port;
        std::optional<qint64> uploadSlots; // "slots" is a Qt keyword
        std::optional<QString> downloadDirectory;
        std::optional<qint64> filesAtOnce;
        friend bool operator==(const Connection &, const Connection &) = default;
    };

    struct QueuedFile {
        QString directory;
        QString fileName;
        QString remotePath;
        qint64 size = 0;
        QString tth;
        QueuePriority priority = QueuePriority::normal;
        std::vector<DownloadSource> sources;
        QString target() const { return directory + QLatin1Char('/') + fileName; }
        friend bool operator==(const QueuedFile &, const QueuedFile &) = default;
    };

    struct ByteRange {
        qint64 lower = 0;
        qint64 upper = 0;
        friend bool operator==(const ByteRange &, const ByteRange &) = default;
    };

    struct BegunDownload {
        QString target;
        QString temporary;
        qint64 size = 0;
        QString tth;
        std::vector<ByteRange> ranges;
        qint64 bytes() const;
        friend bool operator==(const BegunDownload &, const BegunDownload &) = default;
    };

    // --- text helpers
    // Without controls and format characters, trimmed, cut at a character to the byte bound.
    static QString singleLine(const QString &text, qsizetype bytes);
    static QString unescaped(std::span<const char> bytes);
    static QString unescaped(const QString &text);
    // The characters Windows-1252 puts at 0x80...0x9F, by character.
    static const QHash<char32_t, unsigned char> &windows1252();
    // Reads the attributes of one tag of the queue scanner; stops quietly at the first bad one.
    static void attributes(std::span<const char> tag, qsizetype start,
                           const std::function<void(const QString &, const QString &)> &each);
    // A strict decimal 64-bit integer: optional sign, digits only.
    static std::optional<qint64> integer(QStringView text);

    // --- the platform parser (expat, with document types and entity declarations refused)
    static void parse(const QString &path, const std::function<void(const QString &, const QHash<QString, QString> &)> &opening,
                      const std::function<void(const QString &)> &closing);
    static std::vector<Row> elements(const QString &path, const QStringList &names);
    // The same over bytes in memory (what the fuzz target drives).
    static void parseBytes(const QByteArray &bytes,
                           const std::function<void(const QString &, const QHash<QString, QString> &)> &opening,
                           const std::function<void(const QString &)> &closing);

    // --- DCPlusPlus.xml
    static Connection readConnection(const QString &folder);
    static std::vector<SharedFolder> readShares(const QString &folder);
    static Connection connectionFrom(const QString &text);
    static std::vector<SharedFolder> sharesFrom(const QString &text);
    static QString nicknameFrom(const QString &text);

    // --- Favorites.xml
    static Plan readFavourites(const QString &path, const QString &defaultNickname, const QString &oldNickname,
                               const std::function<bool(const QString &)> &have);
    static Plan favouritesFrom(const std::vector<Row> &rows, const QString &defaultNickname,
                               const QString &oldNickname, const std::function<bool(const QString &)> &have);
    static HubTextEncoding encoding(const std::optional<QString> &name);

    // --- Queue.xml
    static constexpr qsizetype sourceLimit = 64;
    static Plan readQueue(const QString &path, const QHash<QString, QString> &names, const QHash<QString, QString> &hubs,
                          const std::function<bool(const QString &)> &have, qsizetype chunkBytes,
                          const std::function<void(const QueuedFile &)> &onFile);
    static Plan queueFrom(const QByteArray &bytes, const QHash<QString, QString> &names,
                          const QHash<QString, QString> &hubs, const std::function<bool(const QString &)> &have,
                          qsizetype chunkBytes, const std::function<void(const QueuedFile &)> &onFile);
    static std::vector<qsizetype> ranges(const QByteArray &bytes, qsizetype chunkBytes);
    // The other client's target made a local path: absolute targets are cleaned piece by piece;
    // anything that cannot be a safe absolute path (relative, or a NUL left) gives the empty text.
    static QString localTarget(const QString &target);
    static std::optional<QString> unmangled(const QString &text);
    // True when the absolute path lies strictly below one of the absolute folders `roots`, judged
    // on the cleaned texts: the queue's targets may only land where the user downloads.
    static bool isBelow(const QString &path, const QStringList &roots);
    // True when the folder is the home folder or one of the folders above it: sharing it would
    // share every file of the user, settings and keys included.
    static bool exposesHome(const QString &folder, const QString &home);
    // True for a host that names this computer or a private network: loopback, private, link-local,
    // shared and multicast/broadcast IPv4 in any numeric spelling, local IPv6, "localhost",
    // local-only domains and single-label LAN names.
    static bool isPrivateHost(const QString &host);
    static QueuePriority priority(const std::optional<QString> &text);

    // --- begun downloads in Queue.xml
    static std::map<QString, BegunDownload> readBegun(const QString &path, qsizetype chunkBytes);
};
