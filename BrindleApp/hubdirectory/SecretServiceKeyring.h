#pragma once
// The desktop's keyring (the Secret Service on the session bus): one item per key under the
// application's own service name, with the attributes QtKeychain gives its items, so either finds
// what the other wrote. Reads go through QtKeychain; writes and removals speak to the keyring on the
// bus directly, with no time limit of their own: a keyring that is slow still acts on a change it
// was sent, so only the caller may decide to stop waiting for it. Every call answers later on the
// main thread, never inside the call, and never blocks the window while the keyring thinks or asks.
#include "BrindleApp/platform/Result.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class SecretServiceKeyring {
public:
    // The service name every item of ours is stored under.
    static QString service() { return QStringLiteral("KestrixDC++"); }

    // Whether a Secret Service runs on the session bus or can be started there.
    static QCoro::Task<bool> available();
    // The secret; none when the keyring answered that it holds no such item; or the keyring's own
    // text for why it did not give it (locked, refused, no keyring at all).
    static QCoro::Task<Result<std::optional<QString>, QString>> read(QString key);
    // Set to true by a caller that stopped waiting: a call of several steps sends no further one
    // once the step under way answers (a change asked after it must not be overtaken).
    using Abandoned = std::shared_ptr<const bool>;
    // Succeeds only once the keyring has confirmed that it holds the secret.
    static QCoro::Task<Result<Unit, QString>> write(QString key, QString secret, Abandoned abandoned = {});
    // An item that is not there counts as removed.
    static QCoro::Task<Result<Unit, QString>> remove(QString key, Abandoned abandoned = {});
};
