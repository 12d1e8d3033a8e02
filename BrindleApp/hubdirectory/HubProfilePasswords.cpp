#include "BrindleApp/hubdirectory/HubProfilePasswords.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hubdirectory/LocalCredentialFile.h"
#include "BrindleApp/platform/XdgPaths.h"

#include <QJsonDocument>
#include <QJsonObject>

QString HubProfilePasswords::defaultPath()
{
    return XdgPaths::appDataDir() + QStringLiteral("/Credentials/") + fileName();
}

HubProfilePasswords::HubProfilePasswords(QString path) : m_path(std::move(path))
{
    const auto read = LocalCredentialFile::read(m_path);
    if (!read) {
        m_readFailure = read.error();
        return;
    }
    if (!read->has_value())
        return;
    auto decoded = decode(**read);
    if (decoded)
        m_items = std::move(*decoded);
    else
        m_readFailure = decoded.error();
}

Result<HubProfilePasswords::Items, QString> HubProfilePasswords::decode(const QByteArray &data)
{
    using R = Result<Items, QString>;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        return R::failure(error.errorString());
    const auto shape = R::failure(L10n::tr(ru("Файл паролей хабов не в ожидаемом виде.")));
    if (!doc.isObject())
        return shape;
    Items items;
    const QJsonObject root = doc.object();
    for (auto hub = root.begin(); hub != root.end(); ++hub) {
        if (!hub.value().isObject())
            return shape;
        QHash<QString, QString> nicknames;
        const QJsonObject inner = hub.value().toObject();
        for (auto nick = inner.begin(); nick != inner.end(); ++nick) {
            if (!nick.value().isString())
                return shape;
            nicknames.insert(nick.key(), nick.value().toString());
        }
        items.insert(hub.key(), nicknames);
    }
    return items;
}

std::optional<QString> HubProfilePasswords::password(const QString &address, const QString &nickname) const
{
    const auto hub = m_items.constFind(address);
    if (hub == m_items.constEnd())
        return std::nullopt;
    const auto entry = hub->constFind(nickname);
    if (entry == hub->constEnd())
        return std::nullopt;
    return *entry;
}

Result<Unit, QString> HubProfilePasswords::save(const QString &password, const QString &address,
                                                const QString &nickname)
{
    if (m_readFailure)
        return Result<Unit, QString>::failure(*m_readFailure);
    Items next = m_items;
    next[address].insert(nickname, password);
    QJsonObject root;
    for (auto hub = next.cbegin(); hub != next.cend(); ++hub) {
        QJsonObject inner;
        for (auto nick = hub->cbegin(); nick != hub->cend(); ++nick)
            inner.insert(nick.key(), nick.value());
        root.insert(hub.key(), inner);
    }
    const auto written = LocalCredentialFile::write(QJsonDocument(root).toJson(QJsonDocument::Compact), m_path);
    if (!written)
        return written;
    m_items = std::move(next);
    return Unit{};
}
