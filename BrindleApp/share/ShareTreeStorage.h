#pragma once
// The tree leaves of shared files, one small file of raw 24-byte leaves per TTH in the
// "trees" folder of the share storage, so a peer's tree request needs no new hashing.
#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class ShareTreeStorage {
public:
    static constexpr qsizetype kMaximumBytes = 512 * 24;

    explicit ShareTreeStorage(QString directory) : m_directory(std::move(directory)) {}
    const QString &directory() const { return m_directory; }

    // The stored leaves of a 39-character Base32 root: 1 to 512 whole leaves, or none.
    std::optional<QByteArray> leaves(const QString &root) const;
    // Stores 1 to 512 whole leaves under the root; anything else is quietly not written. Fails
    // with the errno when the folder or the file cannot be written.
    std::optional<int> save(const QString &root, const QByteArray &leaves) const;
    void clear() const;

    // Combines one level of 24-byte nodes, each covering `block` bytes, pairwise into their
    // parents (an odd last node goes up unchanged) until a node covers `target` bytes or one
    // node is left.
    static QList<QByteArray> coarse(QList<QByteArray> nodes, qint64 block, qint64 target);
    // Whether leaves covering `block` bytes each hash up to `root`.
    static bool reaches(const QList<QByteArray> &leaves, qint64 block, const QByteArray &root);
    static QByteArray joined(const QList<QByteArray> &nodes);
    // The Tiger hash of 0x01 | left | right.
    static QByteArray parent(const QByteArray &left, const QByteArray &right);
    static bool isRootText(const QString &root);

private:
    QString m_directory;
};
