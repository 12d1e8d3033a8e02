#pragma once
// A source the other client knew only by its client identifier, kept in the queue under the
// key "CID:" + identifier, optionally followed by "@" and the hub address, until the person is
// recognised on a hub. The identifier of an NMDC user is a Tiger hash of the lower-cased
// nickname and hub text, so it can be computed back from a hub's user list.
#include <QByteArray>
#include <QString>

#include <optional>

struct LegacySource {
    // The longest key with a hub; a longer hub is dropped from the source.
    static constexpr qsizetype maximumKeyBytes = 128;

    QString cid;
    // Never an empty text: none when the other client named no usable hub.
    std::optional<QString> hub;

    static std::optional<LegacySource> fromKey(const QString &key);
    // The identifier must be the canonical Base32 text of 24 bytes; a hub written as "[a,b]"
    // keeps its first address, and one that would not fit a key or holds white space or a
    // protocol character is dropped.
    static std::optional<LegacySource> make(const QString &cid, const std::optional<QString> &hub);
    QString key() const;

    // The other client's identifier of an NMDC user: Base32 of Tiger(lowered nick + lowered hub),
    // the hub's lowered bytes cut to the hub's own UTF-8 length.
    static QString nmdcCID(const QString &nick, const QString &hub);
    // ASCII letters lowered as bytes, every other scalar below 128 kept, the rest through towlower.
    static QByteArray lowered(const QString &text);
    // The C library's lower case of the other client's platform for one scalar of 128 or above.
    static char32_t towlower(char32_t c);

    friend bool operator==(const LegacySource &, const LegacySource &) = default;
};
