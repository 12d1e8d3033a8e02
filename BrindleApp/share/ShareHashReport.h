#pragma once
// Reads the tree-hash helper's answer lines of one folder-indexing run: which file each line
// is about, which files were hashed with the identity the walk saw, how many bytes are done,
// and which tree leaves came with a file. Pure: lines in, entries and events out.
#include "BrindleApp/share/ShareIndex.h"

#include <QByteArray>
#include <QHash>

#include <functional>
#include <optional>
#include <vector>

struct ShareHashEvent {
    enum class Kind { advanced, finished };
    Kind kind = Kind::advanced;
    qint64 bytes = 0;
    bool hashed = false;

    static ShareHashEvent advanced(qint64 b) { return {Kind::advanced, b, false}; }
    static ShareHashEvent finished(qint64 b, bool h) { return {Kind::finished, b, h}; }
    friend bool operator==(const ShareHashEvent &, const ShareHashEvent &) = default;
};

struct ShareHashCandidate {
    QString path;
    ShareIndex::Identity identity;
    friend bool operator==(const ShareHashCandidate &, const ShareHashCandidate &) = default;
};

class ShareHashReport {
public:
    // Leaves text, file size and TTH of a file just accepted, for the tree-leaf store.
    using Keep = std::function<void(const QString &leaves, qint64 size, const QString &tth)>;
    using Event = std::function<void(const ShareHashEvent &)>;

    ShareHashReport(std::vector<ShareHashCandidate> candidates, Event event, Keep keep = {});

    void take(const QByteArray &line);

    bool ready() const { return m_ready; }
    const std::optional<QByteArray> &result() const { return m_result; }
    const std::vector<ShareIndex::Entry> &entries() const { return m_entries; }
    std::vector<ShareIndex::Entry> takeEntries() { return std::move(m_entries); }
    // The request lines for the candidates, in order.
    static QByteArray requestLines(const std::vector<ShareHashCandidate> &candidates);
    // Hexadecimal digits (either case) of valid UTF-8; none for anything else.
    static std::optional<QString> decodeHex(QByteArrayView text);

private:
    bool namesCurrent(QByteArrayView hex) const;
    void finishCurrent(const std::vector<QByteArrayView> &fields);

    std::vector<ShareHashCandidate> m_candidates;
    std::vector<QString> m_normalized; // each candidate's path in NFC
    Event m_event;
    Keep m_keep;
    bool m_ready = false;
    std::size_t m_current = 0;
    qint64 m_last = 0;
    std::optional<QString> m_pendingLeaves;
    std::optional<QByteArray> m_result;
    std::vector<ShareIndex::Entry> m_entries;
};
