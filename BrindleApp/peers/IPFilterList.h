#pragma once
// Reading a user's IPv4 block list (eMule filter lines, CIDR blocks, single addresses) into a
// sorted list of merged ranges. Pure functions, callable from any thread. The file is bounded
// (32 MiB) before it is read and the entries (200,000) before they are merged.
#include "AppLocalization/LocalizedMessage.h"
#include "BrindleApp/platform/Result.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

struct IPRange {
    quint32 lower = 0;
    quint32 upper = 0;
    friend bool operator==(const IPRange &, const IPRange &) = default;
};

class IPFilterList {
public:
    static constexpr qint64 fileLimit = 33554432;
    static constexpr int entryLimit = 200000;

    struct Outcome {
        std::vector<IPRange> ranges; // sorted, disjoint, never adjacent
        int skipped = 0;
        bool truncated = false;
    };
    enum class Failure { unreadable, tooLarge, empty };
    static LocalizedMessage message(Failure failure);

    static Result<Outcome, Failure> read(const QString &path);
    static Outcome parse(QStringView text);
    static std::optional<IPRange> range(QStringView line);
    // A dotted IPv4 text of four decimal pieces of one to three digits (leading zeros allowed).
    static std::optional<quint32> number(QStringView text);
    static std::vector<IPRange> merged(std::vector<IPRange> ranges);
};
