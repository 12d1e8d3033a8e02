#pragma once
// One Tiger tree root (TTH) as its canonical Base32 text. Only a text that is exactly the
// Base32 of 24 bytes is accepted: 39 characters of A-Z and 2-7, ending in A, I, Q or Y.
#include <QHash>
#include <QString>

#include <optional>

class TigerTreeRoot {
public:
    static std::optional<TigerTreeRoot> validating(const QString &text);
    // 39 letters "A": stands in for a stored root that no longer validates.
    static TigerTreeRoot placeholder();

    const QString &base32() const { return m_base32; }
    friend bool operator==(const TigerTreeRoot &, const TigerTreeRoot &) = default;

private:
    explicit TigerTreeRoot(QString text) : m_base32(std::move(text)) {}
    QString m_base32;
};

inline size_t qHash(const TigerTreeRoot &root, size_t seed = 0) { return qHash(root.base32(), seed); }
