/*
 * Sorts a failed file list into cancelled, unreadable or other by the variant's alternative, and
 * takes the user text from it.
 */
#include "BrindleApp/remotelists/FileListFailure.h"

#include "AppLocalization/L10n.h"

bool FileListFailure::isCancelled() const
{
    if (std::holds_alternative<FileListCancelled>(m_value))
        return true;
    // Peer transfer and list decoding report cancellation as kinds of their own, so both count
    // here.
    if (const auto *p = as<PeerFileListError>())
        return p->kind() == PeerFileListError::Kind::cancelled;
    if (const auto *d = as<DCFileListError>())
        return d->kind() == DCFileListError::Kind::cancelled;
    return false;
}

bool FileListFailure::isUnreadableList() const
{
    // HubFileListService asks for another list form only when this holds.
    const auto *d = as<DCFileListError>();
    return d && (d->kind() == DCFileListError::Kind::invalidFormat || d->kind() == DCFileListError::Kind::decompression);
}

QString FileListFailure::errorDescription() const
{
    return std::visit(
        [](const auto &e) -> QString {
            using T = std::decay_t<decltype(e)>;
            // FileListCancelled has no text, so it borrows the decoder's wording.
            if constexpr (std::is_same_v<T, FileListCancelled>)
                return DCFileListError::cancelled().errorDescription();
            else
                return e.errorDescription();
        },
        m_value);
}
