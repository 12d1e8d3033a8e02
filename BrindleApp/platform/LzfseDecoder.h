#pragma once
// Our own one-shot decoder for LZFSE streams, the compressed form of the oldest queue journals.
// Debian packages no LZFSE library, and all we ever need is to turn one whole stream into bytes.
// Reads the block kinds an encoder writes: stored ("bvx-"), LZVN ("bvxn"), LZFSE with packed
// tables ("bvx2") and with plain tables ("bvx1"), up to the end mark ("bvx$").
//
// Everything in the input is untrusted: every count, state and distance is checked before use,
// and the output grows only as bytes are really produced, so a lying header cannot make us
// allocate more than the stream actually decodes to (bounded by the caller's limit).
#include <QByteArray>
#include <QByteArrayView>

class LzfseDecoder {
public:
    enum class Status {
        finished, // the stream ended with its end mark
        full,     // the limit was reached; the rest of the stream was not looked at
        invalid,  // the stream is damaged or cut short; `bytes` holds what came before
    };

    struct Output {
        QByteArray bytes;
        Status status = Status::invalid;
    };

    // Decodes `stream` into at most `limit` bytes. Like a one-shot buffer decoder, it stops
    // quietly when the limit is reached, so a longer stream is cut at the limit.
    static Output decode(QByteArrayView stream, qsizetype limit);
};
