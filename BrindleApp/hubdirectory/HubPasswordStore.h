#pragma once
// Saved hub passwords, by canonical hub address and exact nickname.
#include "BrindleApp/platform/Result.h"

#include <QString>

#include <optional>

class HubPasswordStore {
public:
    virtual ~HubPasswordStore() = default;
    virtual std::optional<QString> password(const QString &address, const QString &nickname) const = 0;
    // The error is a user text.
    virtual Result<Unit, QString> save(const QString &password, const QString &address, const QString &nickname) = 0;
};
