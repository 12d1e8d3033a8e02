#pragma once
// Why a file's tree could not be verified, or did not verify.
#include "AppLocalization/LocalizedMessage.h"

#include <QString>

struct TigerTreeVerificationError {
    enum class Kind {
        unavailable,
        mismatch,
        busy,
        notARegularFile,
        symlink,
        invalidSize,
        sizeMismatch,
        truncated,
        extraData,
        readFailed,
        cancelled,
        helperFailed,
        invalidReply,
    };
    Kind kind = Kind::helperFailed;
    QString detail; // unavailable: the reason; mismatch: the file's actual root

    static TigerTreeVerificationError unavailable(QString reason) { return {Kind::unavailable, std::move(reason)}; }
    static TigerTreeVerificationError mismatch(QString actual) { return {Kind::mismatch, std::move(actual)}; }
    static TigerTreeVerificationError of(Kind kind) { return {kind, {}}; }

    LocalizedMessage userText() const;
    friend bool operator==(const TigerTreeVerificationError &, const TigerTreeVerificationError &) = default;
};
