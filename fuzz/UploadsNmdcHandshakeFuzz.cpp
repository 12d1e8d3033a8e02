// The uploading side of an NMDC connection, fed whatever a downloading peer sends: whole, and
// cut into pieces at the places the input's first bytes choose. The pieces must give the same
// actions and the same end as the whole; a named peer always has a usable nickname, requests
// are served only after the whole handshake, and every reply is a complete frame.
#include "BrindleApp/uploads/NmdcUploadProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {
using Protocol = NmdcUploadProtocol;

struct Run {
    QList<Protocol::Action> actions;
    std::optional<Protocol::Failure> failure;
};

void check(const Protocol &protocol, const QList<Protocol::Action> &actions)
{
    for (const auto &a : actions) {
        switch (a.kind) {
        case Protocol::Action::Kind::peer:
            if (a.bytes.isEmpty() || a.bytes.size() > 128)
                std::abort();
            for (const char c : a.bytes)
                if (static_cast<unsigned char>(c) <= 0x20 || c == '$' || c == '|')
                    std::abort();
            break;
        case Protocol::Action::Kind::serve:
            if (!protocol.handshakeComplete() || a.request.start < 0 || (a.request.length && *a.request.length < 1))
                std::abort();
            break;
        case Protocol::Action::Kind::send:
        case Protocol::Action::Kind::refuse:
            if (!a.bytes.endsWith('|'))
                std::abort();
            break;
        }
    }
}

Run feed(bool dialled, QByteArrayView data, const QList<qsizetype> &cuts)
{
    Protocol protocol("me", dialled, 7);
    Run run;
    qsizetype from = 0;
    QList<qsizetype> ends = cuts;
    ends.append(data.size());
    for (const qsizetype end : ends) {
        if (end < from)
            continue;
        const auto step = protocol.consume(data.sliced(from, end - from));
        from = end;
        if (!step) {
            run.failure = step.error();
            return run;
        }
        check(protocol, step.value());
        run.actions += step.value();
    }
    return run;
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes place the cuts; the rest is what the peer sends.
    const unsigned seed = data[0] * 256u + data[1];
    const QByteArrayView bytes(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    QList<qsizetype> cuts;
    for (qsizetype at = 0, i = 0; bytes.size() > 0 && i < 16; ++i) {
        at += 1 + qsizetype((seed >> (i % 12)) % 37u);
        if (at >= bytes.size())
            break;
        cuts.append(at);
    }
    for (const bool dialled : {false, true}) {
        const Run whole = feed(dialled, bytes, {});
        const Run pieces = feed(dialled, bytes, cuts);
        if (whole.failure != pieces.failure)
            std::abort();
        // A failure ends the connection: only the actions of a run that did not fail must agree.
        if (!whole.failure && whole.actions != pieces.actions)
            std::abort();
    }
    return 0;
}
