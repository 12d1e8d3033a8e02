#pragma once
// The small values that serving, the upload connections and the upload server exchange: which
// protocol a connection speaks, why it ended, what the peer is, what one request resolved to,
// the slot it holds and the events that feed the uploads list.
#include "BrindleApp/share/PartialShare.h"
#include "BrindleApp/share/ShareIndex.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

enum class PeerWire { nmdc, adc };

// `gaveWay`: ended by us to give its place to a newcomer, as the shared places allow.
enum class PeerUploadError { connectionFailed, timeout, unexpectedPeer, protocolError, cancelled, fileChanged, gaveWay };
// The text shown for the reason an upload ended, in the user's language.
QString uploadErrorSummary(PeerUploadError error);

struct UploadPeerInfo {
    std::optional<QByteArray> nickname; // NMDC nickname bytes, or the ADC client id as UTF-8
    bool supportsMiniSlots = false;
    friend bool operator==(const UploadPeerInfo &, const UploadPeerInfo &) = default;
};

// A held upload permission. Its release runs exactly once: at the first free(), or when the
// last holder drops a slot that was never freed. Any thread.
class UploadSlot {
public:
    explicit UploadSlot(std::function<void()> release) : m_release(std::move(release)) {}
    ~UploadSlot() { free(); }
    UploadSlot(const UploadSlot &) = delete;
    UploadSlot &operator=(const UploadSlot &) = delete;

    void free()
    {
        std::function<void()> release;
        {
            std::lock_guard guard(m_lock);
            release.swap(m_release);
        }
        if (release)
            release();
    }

private:
    std::mutex m_lock;
    std::function<void()> m_release;
};

struct UploadTarget {
    enum class Kind { list, tree, file, partial, notAvailable, maxedOut };
    Kind kind = Kind::notAvailable;
    QByteArray data;            // list, tree
    ShareIndex index;           // file: the folder the entry belongs to
    ShareIndex::Entry entry;    // file
    PartialShare::Offer offer;  // partial
    std::shared_ptr<UploadSlot> slot; // file, partial

    static UploadTarget list(QByteArray bytes) { return {Kind::list, std::move(bytes), {}, {}, {}, {}}; }
    static UploadTarget tree(QByteArray bytes) { return {Kind::tree, std::move(bytes), {}, {}, {}, {}}; }
    static UploadTarget file(ShareIndex index, ShareIndex::Entry entry, std::shared_ptr<UploadSlot> slot)
    {
        return {Kind::file, {}, std::move(index), std::move(entry), {}, std::move(slot)};
    }
    static UploadTarget partial(PartialShare::Offer offer, std::shared_ptr<UploadSlot> slot)
    {
        return {Kind::partial, {}, {}, {}, std::move(offer), std::move(slot)};
    }
    static UploadTarget notAvailable() { return {}; }
    static UploadTarget maxedOut() { return {Kind::maxedOut, {}, {}, {}, {}, {}}; }
};

struct UploadEvent {
    enum class Kind { began, sent, ended };
    Kind kind = Kind::began;
    QUuid record;
    // began
    std::optional<QByteArray> peer;
    std::optional<QString> path;
    std::optional<QString> root;
    qint64 fileSize = 0;
    qint64 offset = 0;
    qint64 length = 0;
    // sent, ended: payload bytes of this request written so far
    qint64 sent = 0;
    std::optional<PeerUploadError> error; // ended
    friend bool operator==(const UploadEvent &, const UploadEvent &) = default;
};

struct UploadSummary {
    std::optional<QByteArray> peer;
    int served = 0;
    int refused = 0;
    qint64 bytes = 0;
    std::optional<PeerUploadError> ending;
    friend bool operator==(const UploadSummary &, const UploadSummary &) = default;
};
