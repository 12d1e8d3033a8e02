#pragma once
// Acceptance of one line read from the hub helper: a reply is used only when it belongs to
// this helper run and the pending request, fits every bound, and carries a valid state.
// Every refusal is logged with a short stage name and ends the session.
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubReply.h"
#include "BrindleApp/platform/CoreTestError.h"

#include <optional>

class HubReplyAcceptance {
public:
    // What one line from the helper became.
    struct Incoming {
        enum class Kind { reply, malformed, failure };
        Kind kind = Kind::malformed;
        std::optional<HubReply> reply;
        bool outputEnded = false; // failure: the helper's output ended (else the reader refused the bytes)

        static Incoming fromReply(HubReply r) { return {Kind::reply, std::move(r), false}; }
        static Incoming malformed() { return {Kind::malformed, std::nullopt, false}; }
        static Incoming failure(bool outputEnded) { return {Kind::failure, std::nullopt, outputEnded}; }
        // A pipe reader's failure: its `stopped` means the helper's output ended.
        static Incoming failure(const CoreTestError &error) { return failure(error.kind == CoreTestError::Kind::stopped); }
        // Decodes one delivered line.
        static Incoming fromLine(QByteArrayView line);
    };

    // The session's launch values and request state the acceptance compares with.
    struct Session {
        bool stopping = false;
        bool expectedExit = false;
        std::optional<qint64> pendingId;
        std::optional<QString> profilePath;
        std::optional<HubAddress> address;
        std::optional<QString> endpointIP;
        std::optional<qint64> relayPort;
        std::optional<HubTextEncoding> encoding;
        std::optional<qint64> pid;
        std::optional<HubSearchSnapshot> receivedSearch;
    };

    enum class Outcome { dropped, rejected, accepted };

    struct Verdict {
        Outcome outcome = Outcome::dropped;
        // Rejected: the error to fail the session with (stopped when the output ended, else invalidReply).
        std::optional<HubError> error;
        // Rejected: the error the failing check raised, before it became the session's error.
        std::optional<HubError> cause;
        QString stage;
        // Accepted: the reply with its search replaced by the merged one; the session keeps
        // that search as its next `receivedSearch` (none when the reply has no search).
        std::optional<HubReply> reply;
    };

    // Runs the acceptance steps in order; logs every rejection under "HubValidation".
    static Verdict accept(const Session &session, Incoming incoming);
};
