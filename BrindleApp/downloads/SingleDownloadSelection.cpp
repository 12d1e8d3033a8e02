/*
 * Builds the value that says which remote file to download, and refuses bad fields before one
 * exists. make checks the hash text and then size, name and path; switching runs the same field
 * checks for another source of the same file and keeps the hash it already has. The first failed
 * check decides the error.
 */
#include "BrindleApp/downloads/SingleDownloadSelection.h"

namespace {

using Checked = Result<Unit, SingleDownloadError>;

// Goes through whole code points, so a character stored as a surrogate pair is tested once, as
// itself.
bool hasControl(const QString &text)
{
    for (const char32_t c : text.toUcs4())
        if (SingleDownloadSelection::isControl(c))
            return true;
    return false;
}

// The checks shared by new selections and by switching: size, name, path.
Checked checkFields(qint64 size, qint64 maximum, const QString &name, const QString &path)
{
    if (size < 1)
        return Checked::failure(SingleDownloadError::Kind::invalidSize);
    if (size > maximum)
        return Checked::failure(SingleDownloadError::Kind::sizeExceedsPolicy);
    // Limits count UTF-8 bytes, not characters: "é" takes two.
    const qsizetype nameBytes = name.toUtf8().size();
    if (nameBytes == 0 || nameBytes > SingleDownloadSelection::remoteNameBytes || hasControl(name))
        return Checked::failure(SingleDownloadError::Kind::invalidFileName);
    // An empty path passes, unlike an empty name; a bad path is reported as invalidFileName too.
    if (path.toUtf8().size() > SingleDownloadSelection::remotePathBytes || hasControl(path))
        return Checked::failure(SingleDownloadError::Kind::invalidFileName);
    return Unit{};
}

} // namespace

Result<TigerTreeRoot, SingleDownloadError> SingleDownloadSelection::validatedRoot(const QString &text)
{
    auto root = TigerTreeRoot::validating(text);
    if (!root)
        return Result<TigerTreeRoot, SingleDownloadError>::failure(SingleDownloadError::Kind::invalidTTH);
    return *root;
}

Result<SingleDownloadSelection, SingleDownloadError>
SingleDownloadSelection::make(RemoteFileListSource source, QString remotePath, QString remoteName, qint64 size,
                              const QString &tth, const SingleDownloadPolicy &policy)
{
    using R = Result<SingleDownloadSelection, SingleDownloadError>;
    // Checked first, so a bad hash is reported even when the size is wrong as well.
    auto root = validatedRoot(tth);
    if (!root)
        return R::failure(root.error());
    if (auto checked = checkFields(size, policy.maximumSize, remoteName, remotePath); !checked)
        return R::failure(checked.error());
    return SingleDownloadSelection{std::move(source), std::move(remotePath), std::move(remoteName), size,
                                   std::move(*root)};
}

Result<SingleDownloadSelection, SingleDownloadError> SingleDownloadSelection::switching(RemoteFileListSource to,
                                                                                        QString path) const
{
    using R = Result<SingleDownloadSelection, SingleDownloadError>;
    // No policy comes in here, so the size is measured against the default maximum. Size and name
    // are unchanged, but they are checked again along with the new path.
    if (auto checked = checkFields(size, SingleDownloadPolicy::defaultMaximumSize, remoteName, path); !checked)
        return R::failure(checked.error());
    return SingleDownloadSelection{std::move(to), std::move(path), remoteName, size, tth};
}
