#pragma once
// The saved hub passwords in one private JSON file, { address: { nickname: password } }, read
// once at creation. A file that could not be read is never written over during the run.
// Main thread only.
#include "BrindleApp/hubdirectory/HubPasswordStore.h"

#include <QHash>

class HubProfilePasswords : public HubPasswordStore {
public:
    static QString fileName() { return QStringLiteral("hub-passwords.json"); }
    // "Credentials/hub-passwords.json" in the application's data folder.
    static QString defaultPath();

    explicit HubProfilePasswords(QString path);

    std::optional<QString> password(const QString &address, const QString &nickname) const override;
    Result<Unit, QString> save(const QString &password, const QString &address, const QString &nickname) override;

    const std::optional<QString> &readFailure() const { return m_readFailure; }
    const QString &path() const { return m_path; }

private:
    using Items = QHash<QString, QHash<QString, QString>>;
    static Result<Items, QString> decode(const QByteArray &data);

    QString m_path;
    Items m_items;
    std::optional<QString> m_readFailure;
};
