/*
 * Builds sources from a nickname alone or from stored fields, passing on the first failed check as
 * the error and taking the kept texts from shared pools.
 */
#include "BrindleApp/filelists/RemoteFileListSource.h"

#include "BrindleApp/filelists/SourceChecks.h"
#include "BrindleApp/foundation/TextPool.h"

Result<RemoteFileListSource, HubError> RemoteFileListSource::person(const QString &nickname)
{
    auto accepted = SourceChecks::shared().accept(nickname);
    if (!accepted)
        return Result<RemoteFileListSource, HubError>::failure(accepted.error());
    // The new identifier makes two sources for the same nickname compare unequal.
    return RemoteFileListSource{QUuid::createUuid(), QString(), TextPool::names().shared(nickname)};
}

Result<RemoteFileListSource, HubError> RemoteFileListSource::stored(const QString &address, const QString &nickname,
                                                                    const QUuid &connectionID)
{
    // Without a hub the given connectionID is ignored and a new one is made.
    if (address.isEmpty()) {
        if (nickname.isEmpty())
            return RemoteFileListSource{QUuid::createUuid(), QString(), QString()};
        return person(nickname);
    }
    auto canonical = SourceChecks::shared().canonical(address);
    if (!canonical)
        return Result<RemoteFileListSource, HubError>::failure(canonical.error());
    // An empty nickname beside a named hub fails here, since accept refuses empty text.
    auto accepted = SourceChecks::shared().accept(nickname);
    if (!accepted)
        return Result<RemoteFileListSource, HubError>::failure(accepted.error());
    return RemoteFileListSource{connectionID, TextPool::hubs().shared(*canonical), TextPool::names().shared(nickname)};
}
