/*
 * Drives one upload conversation as a pair of coroutines. run wraps exchange: it ties cancellation
 * to the socket, settles the ending and closes the connection. exchange feeds received bytes to
 * the dialect in use, whose actions Talk turns into one common list of steps, and carries these
 * out in order. The summary is filled along the way, so it keeps what was done before a failure.
 */
#include "BrindleApp/uploads/UploadConnection.h"

#include "BrindleApp/peers/AdcPeerProtocol.h"
#include "BrindleApp/peers/TaskCancel.h"
#include "BrindleApp/uploads/NmdcUploadProtocol.h"

// The coroutine uses this object across its awaits, so the object and the cancel source must stay
// alive until the task finishes.
QCoro::Task<UploadSummary> UploadConnection::run()
{
    UploadSummary summary;
    // Cancelling the job closes the socket at once, so a pending receive or send fails.
    std::weak_ptr<PeerSocket> weak = socket;
    // The handler holds a weak pointer, so being registered does not keep the socket alive; 0
    // stands for no registration.
    const quint64 handler = cancel ? cancel->onCancel([weak] {
        if (auto s = weak.lock())
            s->close();
    }) : 0;
    const auto ending = co_await exchange(summary);
    // A cancelled job closed the socket itself: whatever the conversation saw then (even a
    // quiet end of stream) is the cancellation.
    if (cancel && cancel->isCancelled())
        summary.ending = PeerUploadError::cancelled;
    else
        summary.ending = ending;
    if (cancel && handler)
        cancel->remove(handler);
    socket->close();
    co_return summary;
}

namespace {

// One thing the conversation must do, whichever dialect produced it.
struct Step {
    enum class Kind { send, named, refuse, serve };
    Kind kind = Kind::send;
    QByteArray bytes; // send, refuse; the name for named
    std::optional<QString> token;
    PeerUploadProtocol::Request request;
};

// The protocol state of one conversation.
struct Talk {
    // exchange sets exactly one of the two before consume is called; the ADC path dereferences its
    // member without a check.
    std::optional<NmdcUploadProtocol> nmdc;
    std::optional<AdcPeerProtocol> adc;

    std::optional<QList<Step>> consume(const QByteArray &bytes)
    {
        QList<Step> steps;
        if (nmdc) {
            auto r = nmdc->consume(bytes);
            if (!r)
                return std::nullopt;
            for (const auto &a : r.value()) {
                using K = NmdcUploadProtocol::Action::Kind;
                // Whatever is not matched falls through to serve, so a new action kind must be
                // mapped here and in the ADC branch, or it would be treated as a request.
                const Step::Kind kind = a.kind == K::send ? Step::Kind::send
                    : a.kind == K::peer                   ? Step::Kind::named
                    : a.kind == K::refuse                 ? Step::Kind::refuse
                                                          : Step::Kind::serve;
                steps.append({kind, a.bytes, std::nullopt, a.request});
            }
            return steps;
        }
        auto r = adc->consume(bytes);
        if (!r)
            return std::nullopt;
        for (const auto &a : r.value()) {
            using K = AdcPeerProtocol::Action::Kind;
            if (a.kind == K::peer)
                steps.append({Step::Kind::named, a.cid.toUtf8(), a.token, {}});
            else
                steps.append({a.kind == K::send ? Step::Kind::send : a.kind == K::refuse ? Step::Kind::refuse : Step::Kind::serve,
                              a.bytes, std::nullopt, a.request});
        }
        return steps;
    }
    bool miniSlots() const { return nmdc ? nmdc->peerSupportsMiniSlots() : true; }
};

}

QCoro::Task<std::optional<PeerUploadError>> UploadConnection::exchange(UploadSummary &summary)
{
    // Lives outside the receive loop so that the protocol state carries over from one chunk to the
    // next.
    Talk talk;
    if (wire == PeerWire::nmdc) {
        talk.nmdc.emplace(ownNickname, dialledByUs);
    } else {
        talk.adc = AdcPeerProtocol::make(ownCID, dialledByUs, token, socket->greeted());
        if (!talk.adc)
            co_return PeerUploadError::protocolError;
    }
    serving.wire = wire;
    serving.cancel = cancel;
    // Copies of the shared pointer keep the socket alive for as long as serving can call these.
    serving.send = [s = socket](QByteArray bytes) { return s->send(std::move(bytes)); };
    serving.drained = [s = socket] { return s->drained(); };

    if (const auto failed = co_await socket->open())
        co_return failed;
    if (dialledByUs) {
        const QByteArray opening = talk.nmdc ? talk.nmdc->identity() : AdcPeerProtocol::support();
        const auto failed = co_await serving.send(opening);
        if (failed)
            co_return failed;
    }
    for (;;) {
        if (cancel && cancel->isCancelled())
            co_return PeerUploadError::cancelled;
        auto chunk = co_await socket->receive(receiveLimit);
        if (!chunk)
            co_return chunk.error();
        // A result without bytes is the peer's end of stream, reported as an ending without error.
        if (!chunk.value())
            co_return std::nullopt;
        const QByteArray bytes = *chunk.value();
        // Plain locals and no switch around the awaits: g++ 12 mishandles temporaries there.
        const std::optional<QList<Step>> steps = talk.consume(bytes);
        if (!steps)
            co_return PeerUploadError::protocolError;
        for (qsizetype i = 0; i < steps->size(); ++i) {
            const Step step = steps->at(i);
            if (step.kind == Step::Kind::send || step.kind == Step::Kind::refuse) {
                // Counted before the send, so a refusal whose answer fails to go out is still in
                // the summary. Once the answer is sent, the conversation goes on.
                if (step.kind == Step::Kind::refuse)
                    ++summary.refused;
                const auto failed = co_await serving.send(step.bytes);
                if (failed)
                    co_return failed;
            } else if (step.kind == Step::Kind::named) {
                // The order matters: admitPeer is not asked about a peer that the name check or
                // the invitation already turned away. The summary takes the name after all three,
                // so a rejected one is not recorded.
                if (expectedPeer && *expectedPeer != step.bytes)
                    co_return PeerUploadError::unexpectedPeer;
                if (invitation && !invitation(QString::fromUtf8(step.bytes), step.token))
                    co_return PeerUploadError::unexpectedPeer;
                if (admitPeer && !admitPeer(step.bytes))
                    co_return PeerUploadError::unexpectedPeer;
                summary.peer = step.bytes;
            } else {
                UploadPeerInfo info;
                info.nickname = summary.peer;
                info.supportsMiniSlots = talk.miniSlots();
                if (answering)
                    answering(true);
                const auto failed = co_await serving.serve(step.request, info, summary);
                // Comes before the failure check, so the true reported above is followed by false
                // even when serving failed.
                if (answering)
                    answering(false);
                if (failed)
                    co_return failed;
            }
        }
    }
}
