/*
 * Checks a stored source before it is bound to a hub connection, and converts sources to and from
 * JSON. Reading checks the shape of the data alone; live applies the address and nickname checks
 * later, so a source without a hub can still be saved and loaded.
 */
#include "BrindleApp/queue/DownloadSource.h"

#include "BrindleApp/filelists/SourceChecks.h"
#include "BrindleApp/foundation/TextPool.h"

#include <QJsonValue>

Result<RemoteFileListSource, HubError> DownloadSource::live(const QUuid &connectionID) const
{
    using R = Result<RemoteFileListSource, HubError>;
    auto canonical = SourceChecks::shared().canonical(hubAddress);
    if (!canonical)
        return R::failure(canonical.error());
    auto accepted = SourceChecks::shared().accept(nickname);
    if (!accepted)
        return R::failure(accepted.error());
    // The address is replaced by its canonical form, while the nickname keeps its own spelling
    // once accepted.
    return RemoteFileListSource{connectionID, TextPool::hubs().shared(*canonical), TextPool::names().shared(nickname)};
}

QJsonObject DownloadSource::toJson() const
{
    return QJsonObject{{QStringLiteral("hubAddress"), hubAddress},
                       {QStringLiteral("nickname"), nickname},
                       {QStringLiteral("remotePath"), remotePath}};
}

Result<DownloadSource, QString> DownloadSource::fromJson(const QJsonValue &value)
{
    using R = Result<DownloadSource, QString>;
    if (!value.isObject())
        return R::failure(QStringLiteral("Expected a source object"));
    const QJsonObject o = value.toObject();
    const QJsonValue hub = o.value(QStringLiteral("hubAddress"));
    const QJsonValue nick = o.value(QStringLiteral("nickname"));
    if (!hub.isString() || !nick.isString())
        return R::failure(QStringLiteral("A source needs the texts hubAddress and nickname"));
    // A missing path is allowed and becomes an empty text, but an explicit JSON null is refused,
    // since it is neither undefined nor a string.
    const QJsonValue path = o.value(QStringLiteral("remotePath"));
    if (!path.isUndefined() && !path.isString())
        return R::failure(QStringLiteral("remotePath must be a text"));
    return DownloadSource{TextPool::hubs().shared(hub.toString()), TextPool::names().shared(nick.toString()),
                          path.toString()};
}
