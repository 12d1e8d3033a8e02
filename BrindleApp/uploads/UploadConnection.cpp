#include "BrindleApp/uploads/UploadConnection.h"

#include "BrindleApp/peers/AdcPeerProtocol.h"
#include "BrindleApp/peers/TaskCancel.h"

QCoro::Task<UploadSummary> UploadConnection::run()
{
    UploadSummary summary;
    // Cancelling the job closes the socket at once, so a pending receive or send fails.
    std::weak_ptr<PeerSocket> weak = socket;
    const quint64 handler = cancel ? cancel->onCancel([weak] {
        if (auto s = weak.lock())
            s->close();
    }) : 0;
    if (const auto ending = co_await exchange(summary))
        summary.ending = cancel && cancel->isCancelled() ? PeerUploadError::cancelled : *ending;
    if (cancel && handler)
        cancel->remove(handler);
    socket->close();
    co_return summary;
}

QCoro::Task<std::optional<PeerUploadError>> UploadConnection::exchange(UploadSummary &summary)
{
    if (wire != PeerWire::adc)
        co_return PeerUploadError::protocolError; // NMDC uploads have no conversation here yet
    auto made = AdcPeerProtocol::make(ownCID, dialledByUs, token, socket->greeted());
    if (!made)
        co_return PeerUploadError::protocolError;
    AdcPeerProtocol talk = std::move(*made);
    serving.wire = wire;
    serving.cancel = cancel;
    serving.send = [s = socket](QByteArray bytes) { return s->send(std::move(bytes)); };

    if (const auto failed = co_await socket->open())
        co_return failed;
    if (dialledByUs)
        if (const auto failed = co_await socket->send(AdcPeerProtocol::support()))
            co_return failed;
    for (;;) {
        if (cancel && cancel->isCancelled())
            co_return PeerUploadError::cancelled;
        auto chunk = co_await socket->receive(receiveLimit);
        if (!chunk)
            co_return chunk.error();
        if (!chunk.value())
            co_return std::nullopt;
        const QByteArray bytes = *chunk.value();
        auto consumed = talk.consume(bytes);
        if (!consumed)
            co_return PeerUploadError::protocolError;
        // Plain locals and no switch around the awaits: g++ 12 mishandles temporaries there.
        const QList<AdcPeerProtocol::Action> actions = consumed.value();
        for (qsizetype i = 0; i < actions.size(); ++i) {
            const AdcPeerProtocol::Action action = actions[i];
            using Kind = AdcPeerProtocol::Action::Kind;
            if (action.kind == Kind::send || action.kind == Kind::refuse) {
                if (action.kind == Kind::refuse)
                    ++summary.refused;
                const auto failed = co_await socket->send(action.bytes);
                if (failed)
                    co_return failed;
            } else if (action.kind == Kind::peer) {
                const QByteArray name = action.cid.toUtf8();
                if (expectedPeer && *expectedPeer != name)
                    co_return PeerUploadError::unexpectedPeer;
                if (invitation && !invitation(action.cid, action.token))
                    co_return PeerUploadError::unexpectedPeer;
                summary.peer = name;
            } else {
                UploadPeerInfo info;
                info.nickname = summary.peer;
                info.supportsMiniSlots = true;
                const auto failed = co_await serving.serve(action.request, info, summary);
                if (failed)
                    co_return failed;
            }
        }
    }
}
