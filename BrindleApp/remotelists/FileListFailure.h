#pragma once
// Why a file list could not be had: the hub or connection, the peer's transfer, the list's own
// content, the stored source's checks, or a cancellation. One value with one user text.
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/peers/PeerFileListError.h"
#include "BrindleApp/remotelists/HubFileListError.h"
#include "QueueCore/DCFileListError.h"

#include <variant>

struct FileListCancelled {
    friend bool operator==(FileListCancelled, FileListCancelled) = default;
};

class FileListFailure {
public:
    using Value = std::variant<HubFileListError, PeerFileListError, DCFileListError, HubError, FileListCancelled>;

    FileListFailure(HubFileListError e) : m_value(std::move(e)) {}   // NOLINT: every case converts
    FileListFailure(PeerFileListError e) : m_value(std::move(e)) {}  // NOLINT
    FileListFailure(DCFileListError e) : m_value(std::move(e)) {}    // NOLINT
    FileListFailure(HubError e) : m_value(std::move(e)) {}           // NOLINT
    FileListFailure(FileListCancelled e) : m_value(e) {}             // NOLINT
    FileListFailure(HubFileListError::Kind kind) : m_value(HubFileListError(kind)) {} // NOLINT
    FileListFailure(PeerFileListError::Kind kind) : m_value(PeerFileListError(kind)) {} // NOLINT

    static FileListFailure cancelled() { return FileListFailure(FileListCancelled{}); }

    const Value &value() const { return m_value; }
    bool isCancelled() const;
    // The reader's cases a fresh request for another list form can mend.
    bool isUnreadableList() const;
    template <typename T> const T *as() const { return std::get_if<T>(&m_value); }
    QString errorDescription() const;

    friend bool operator==(const FileListFailure &, const FileListFailure &) = default;

private:
    Value m_value;
};
