/*
 * Proposes a local file name from the source's display name and returns it only if the same policy
 * also validates it; otherwise the validation error goes back.
 */
#include "BrindleApp/search/center/SearchDownloadName.h"

Result<QString, SingleDownloadError> SearchDownloadName::localName(const SearchSource &source,
                                                                   const SingleDownloadPolicy &policy)
{
    const QString name = SingleDownloadDestination::proposedFileName(source.displayName(), policy);
    if (auto valid = SingleDownloadDestination::validateFileName(name, policy); !valid.ok())
        return Result<QString, SingleDownloadError>::failure(valid.error());
    return name;
}
