#pragma once
// This client's ADC private ID: 24 random bytes made once and kept from then on in the file
// "adc-identity.bin" of the application's private "Credentials" folder (folder 0700, file 0600),
// handed out as 39 Base32 characters. Hubs derive the CID that registrations and bans name
// from it, so it must be the same at every login.
//
// The file is written only when it is missing and never repaired: a file of the wrong size
// makes every call fail, because inventing a new ID would silently change who we are.
#include "AppLocalization/LocalizedMessage.h"
#include "BrindleApp/platform/Result.h"

#include <QHash>
#include <QString>

#include <mutex>

class AdcIdentityStore {
public:
    // The pair the hub sessions ask for; only it is kept in the credentials file.
    static QString hubService() { return QStringLiteral("local.orrery.Brindle.adc"); }
    static QString hubAccount() { return QStringLiteral("private-id"); }
    static constexpr int pidBytes = 24;

    struct Trouble {
        enum class Kind {
            unusable,   // no usable ID: wrong file size, no random bytes, or a pair this platform cannot keep
            fileSystem, // reading or writing the file failed; `detail` is the system's text
        };
        Kind kind = Kind::unusable;
        LocalizedMessage detail;

        LocalizedMessage message() const;
        friend bool operator==(const Trouble &, const Trouble &) = default;
    };

    // The store of this process, keeping its file under the user's data folder.
    static AdcIdentityStore &shared();
    // A store over the given credentials folder (tests use their own).
    explicit AdcIdentityStore(QString credentialsFolder);

    // The ID of (service, account) as Base32 text; the same text at every call and every launch.
    // The lock is held across the file work, so two first calls never make two IDs.
    Result<QString, Trouble> privateID(const QString &service, const QString &account);
    // What the hub sessions present at every ADC login.
    static Result<QString, Trouble> hubPrivateID() { return shared().privateID(hubService(), hubAccount()); }
    // The client ID that hubs and peers know us by: the Tiger hash of the hub private ID, as
    // 39 Base32 characters. Our own file list names the same one.
    Result<QString, Trouble> hubClientID();

    QString filePath() const;

private:
    QString m_folder;
    std::mutex m_lock;
    QHash<QString, QHash<QString, QString>> m_values;
};
