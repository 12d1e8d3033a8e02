#pragma once
// One client-to-client connection on which another user downloads from us: the handshake,
// then each request in turn, served through UploadServing, until the peer closes the stream
// or something ends the connection. The result is the connection's summary.
#include "BrindleApp/uploads/PeerSocket.h"
#include "BrindleApp/uploads/UploadServing.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class UploadConnection {
public:
    static constexpr qint64 receiveLimit = 16384;

    std::shared_ptr<PeerSocket> socket;
    bool dialledByUs = false;
    PeerWire wire = PeerWire::adc;
    QByteArray ownNickname; // NMDC, in the hub's text encoding
    QString ownCID;         // ADC
    std::optional<QString> token;
    // The exact name the peer must announce; none accepts any name.
    std::optional<QByteArray> expectedPeer;
    // Asked with the peer's name and token when it names itself; false ends the connection.
    std::function<bool(const QString &, const std::optional<QString> &)> invitation;
    // Asked with the name once the peer has been accepted under it; false ends the connection
    // (the peer holds as many connections as one user may).
    std::function<bool(const QByteArray &)> admitPeer;
    // Told true when a request of the peer begins to be answered and false once it has been.
    std::function<void(bool)> answering;
    // The peer's IPv4 address: the one that connected, or the one we dialled.
    std::optional<QString> remote;
    UploadServing serving;
    const TaskCancel *cancel = nullptr;

    QCoro::Task<UploadSummary> run();

private:
    QCoro::Task<std::optional<PeerUploadError>> exchange(UploadSummary &summary);
};
