#pragma once
// The favourite hubs and their groups as one versioned JSON document in the user defaults.
// Every limit is checked on the whole value: one bad favourite makes the stored list unreadable,
// and unreadable stored data is never written over. Main thread only.
#include "BrindleApp/hublink/HubFavorite.h"
#include "BrindleApp/platform/Result.h"

#include <QJsonObject>
#include <QSet>
#include <QStringList>

#include <vector>

class UserDefaults;

struct HubFavorites {
    std::vector<HubFavorite> hubs;
    QStringList groups;
    friend bool operator==(const HubFavorites &, const HubFavorites &) = default;
};

class HubFavoritesRepository {
public:
    static QString key() { return QStringLiteral("hubBrowser.favorites.v2"); }
    static QString legacyKey() { return QStringLiteral("hubBrowser.favorites.v1"); }
    static constexpr qsizetype maximumBytes = 1048576;
    static constexpr int maximumHubs = 1000;
    static constexpr int maximumNameBytes = 512;
    static constexpr int maximumDescriptionBytes = 1024;
    static constexpr int maximumGroupBytes = 128;
    static constexpr int maximumGroups = 200;
    static constexpr qint64 minimumSearchInterval = 1;
    static constexpr qint64 maximumSearchInterval = 600;

    enum class Failure { invalidData };
    static QString message(Failure failure);

    explicit HubFavoritesRepository(UserDefaults &defaults) : m_defaults(&defaults) {}

    // Errors are user texts: the invalid-data text, an address or nickname error, or the JSON
    // reader's own complaint.
    Result<HubFavorites, QString> load() const;
    Result<Unit, QString> save(const HubFavorites &favorites) const;
    static Result<HubFavorites, QString> validated(const HubFavorites &favorites);

    static bool isValidGroup(const QString &name);
    static bool isSingleLine(const QString &text);
    // File-browser order: case-insensitive, digit runs by value.
    static QStringList sorted(const QSet<QString> &names);
    // The same order for two texts: negative, zero or positive.
    static int standardCompare(QStringView a, QStringView b);

    static QJsonObject encode(const HubFavorite &favorite);
    static std::optional<HubFavorite> decode(const QJsonObject &object);

private:
    std::optional<Result<HubFavorites, QString>> read(const QString &key, int version) const;

    UserDefaults *m_defaults;
};
