#pragma once
// A magnet link that names one file by its Tiger tree root, with the size and display name
// when the link gave usable ones.
#include "BrindleApp/links/TransferLinkError.h"
#include "BrindleApp/platform/Result.h"

#include <QString>
#include <QtGlobal>

#include <optional>

class MagnetLink {
public:
    static constexpr qsizetype maximumBytes = 4096;
    static constexpr qint64 maximumSize = 8'796'093'022'208; // 8 TiB
    static constexpr qsizetype maximumNameBytes = 1024;

    // Reads "magnet:?xt=urn:tree:tiger:<root>&xl=<size>&dn=<name>"; the first failing rule
    // decides the refusal. Unknown parameters, later duplicates and unusable names are skipped.
    static Result<MagnetLink, TransferLinkError> parsing(const QString &text);
    // The link of a file; none for a root that is not canonical Base32 or a negative size.
    static std::optional<QString> text(const QString &name, qint64 size, const QString &root);

    // 39 uppercase Base32 characters.
    const QString &root() const { return m_root; }
    // 1 to 8 TiB, or none.
    std::optional<qint64> size() const { return m_size; }
    // Decoded, never empty, no control characters.
    const std::optional<QString> &name() const { return m_name; }
    // The last path piece of the name, trimmed; none when that is empty, "." or "..".
    std::optional<QString> fileName() const;

    friend bool operator==(const MagnetLink &, const MagnetLink &) = default;

    MagnetLink(QString root, std::optional<qint64> size, std::optional<QString> name)
        : m_root(std::move(root)), m_size(size), m_name(std::move(name))
    {
    }

private:
    QString m_root;
    std::optional<qint64> m_size;
    std::optional<QString> m_name;
};
