#pragma once
// Reads a downloaded public hub list (plain or bzip2-compressed XML) into entries. The list comes
// from strangers: sizes are capped before any work, a document type or entity declaration fails
// the list (real lists carry none), and one bad "Hub" element is skipped, never the cause of a
// partial result. Stateless; callable from any thread.
#include "BrindleApp/hubdirectory/PublicHubEntry.h"
#include "BrindleApp/hubdirectory/PublicHubListError.h"
#include "BrindleApp/platform/Result.h"

#include <QByteArray>
#include <QUrl>

#include <string_view>
#include <vector>

class PublicHubListParser {
public:
    static constexpr qint64 maximumBodyBytes = 8388608;
    static constexpr qint64 maximumXmlBytes = 67108864;
    static constexpr int maximumEntries = 20000;
    static constexpr qint64 maximumUsers = 1000000;
    static constexpr qint64 maximumSharedBytes = 4611686018427387903;
    static constexpr int maximumNameBytes = 256;
    static constexpr int maximumDescriptionBytes = 500;
    static constexpr int maximumCountryBytes = 64;
    static constexpr int maximumHostCharacters = 253;

    using Entries = std::vector<PublicHubEntry>;

    // unsupportedSource unless HTTPS with a plain host name.
    static Result<Unit, PublicHubListError> validate(const QUrl &source);
    // Never empty on success; tooLarge, malformed or empty otherwise.
    static Result<Entries, PublicHubListError> decode(const QByteArray &body);
    static Result<Entries, PublicHubListError> parse(std::string_view xml);

    // Controls and line breaks removed, then cut to whole characters within `limit` bytes.
    static QString bounded(const QString &text, qsizetype limit);
    // The first 19 characters as a signed decimal; 0 when unreadable or negative, capped at `limit`.
    static qint64 number(const QString &text, qint64 limit);
};
