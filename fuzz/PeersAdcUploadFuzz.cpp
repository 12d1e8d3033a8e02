// The ADC uploader's parser: whatever a downloading peer sends, every action is well formed —
// one status or greeting line each, valid CIDs and roots, ranges that start at 0 or later.
#include "BrindleApp/peers/AdcPeerProtocol.h"
#include "BrindleApp/peers/AdcText.h"
#include "PeersFuzzInput.h"

#include <cstdlib>

// Splits the input into a mode and pieces, feeds the pieces in order to one protocol object, and
// aborts on the first action that breaks a rule. A piece the parser rejects ends the run normally,
// since an error is an allowed outcome.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto in = peersfuzz::split(data, size);
    // The request value, 0 to 3, sets both flags: 0 gives true and false, 1 false and false, 2
    // true and true, 3 false and true.
    auto made = AdcPeerProtocol::make(QString(38, QLatin1Char('A')) + QLatin1Char('Q'), in.request % 2 == 0,
                                      QStringLiteral("tok"), in.request >= 2);
    if (!made)
        std::abort();
    AdcPeerProtocol p = *made;
    for (qsizetype at = 0; at < in.bytes.size(); at += in.piece) {
        auto r = p.consume(in.bytes.mid(at, in.piece));
        if (!r)
            return 0;
        for (const auto &a : r.value()) {
            using Kind = AdcPeerProtocol::Action::Kind;
            switch (a.kind) {
            case Kind::send:
            case Kind::refuse:
                // Ending in a newline and holding exactly one rules out a second line inside one
                // action.
                if (!a.bytes.endsWith('\n') || a.bytes.count('\n') != 1)
                    std::abort();
                if (a.kind == Kind::refuse && !a.bytes.startsWith("CSTA 151 "))
                    std::abort();
                break;
            case Kind::peer:
                if (!AdcText::isCID(a.cid) || (a.token && a.token->isEmpty()))
                    std::abort();
                break;
            case Kind::serve:
                if (a.request.start < 0 || (a.request.length && *a.request.length < 0))
                    std::abort();
                // A file list is exempt from the root check; other targets must carry a valid one.
                if (a.request.target.kind != PeerUploadProtocol::Target::Kind::fileList
                    && !AdcText::isCID(a.request.target.root))
                    std::abort();
                break;
            }
        }
    }
    return 0;
}
