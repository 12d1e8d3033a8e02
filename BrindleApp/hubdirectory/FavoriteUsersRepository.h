#pragma once
// The favourite users as one versioned JSON document in the user defaults. Reading never
// changes the stored value; a list that breaks a rule is never written.
#include "BrindleApp/hubdirectory/FavoriteUser.h"
#include "BrindleApp/platform/Result.h"

#include <vector>

class UserDefaults;

class FavoriteUsersRepository {
public:
    static QString key() { return QStringLiteral("hubBrowser.favoriteUsers.v1"); }
    static constexpr qsizetype maximumBytes = 1048576;
    static constexpr int maximumUsers = 2000;
    static constexpr int maximumNickBytes = 128;
    static constexpr int maximumHubNameBytes = 512;
    static constexpr int maximumDescriptionBytes = 1024;

    // `unwritable`: the settings file could not be written.
    enum class Failure { invalidData, newerVersion, tooMany, unwritable };
    static QString message(Failure failure);

    explicit FavoriteUsersRepository(UserDefaults &defaults) : m_defaults(&defaults) {}

    Result<std::vector<FavoriteUser>, Failure> load() const;
    Result<Unit, Failure> save(const std::vector<FavoriteUser> &users) const;
    static Result<Unit, Failure> validated(const std::vector<FavoriteUser> &users);

private:
    UserDefaults *m_defaults;
};
