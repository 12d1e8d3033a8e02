#pragma once
// The recently connected hub addresses, newest first, kept in the user defaults.
#include "BrindleApp/platform/Result.h"

#include <QStringList>

class UserDefaults;

class HubRecentAddressesRepository {
public:
    static constexpr int maximumAddresses = 20;
    static constexpr qsizetype maximumStoredBytes = 16384;
    static QString key() { return QStringLiteral("hubBrowser.recentAddresses.v1"); }

    // Failures carry the user text.
    enum class Failure { invalidData };
    static QString message(Failure failure);

    explicit HubRecentAddressesRepository(UserDefaults &defaults) : m_defaults(&defaults) {}

    Result<QStringList, QString> load() const;
    // The list with `address` first, earlier entries after it without duplicates, at most 20; stored.
    Result<QStringList, QString> recording(const QString &address, const QStringList &list) const;
    // Checks and stores the list as it is; stored data that cannot be read is not written over.
    Result<Unit, QString> save(const QStringList &list) const;
    Result<Unit, QString> storeEmpty() const { return save({}); }

private:
    static bool valid(const QStringList &list);

    UserDefaults *m_defaults;
};
