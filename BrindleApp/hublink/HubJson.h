#pragma once
// A strict JSON reader for helper replies. Integers are kept exactly and told apart from
// numbers with a fraction or an exponent, strings must be valid UTF-8 without raw control
// bytes or unpaired surrogate escapes, duplicate keys and trailing bytes are refused, and
// nesting is bounded. The typed accessors throw HubJson::Malformed; decoders of reply parts
// build on them.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class HubJson {
public:
    enum class Type : std::uint8_t { null, boolean, integer, number, string, array, object };

    struct Malformed {};

    static constexpr int maximumDepth = 32;

    // The value of a whole document, or nothing when the bytes are not exactly one JSON value.
    // The document keeps a shared copy of the bytes: keys without escapes point into it.
    static std::optional<HubJson> parse(QByteArrayView bytes);

    Type type() const { return m_type; }
    bool isNull() const { return m_type == Type::null; }

    // Object members: nullptr when the key is absent.
    const HubJson *find(QStringView key) const;
    // Required member: present and not null.
    const HubJson &required(QStringView key) const;
    // Optional member: nullptr when absent or null.
    const HubJson *optional(QStringView key) const;
    const std::vector<HubJson> &items() const; // array elements (throws unless an array)
    // Object keys as UTF-8 bytes, parallel to the member values.
    const std::vector<QByteArray> &keys() const { return m_keys; }

    bool toBool() const;
    // An integer written without fraction or exponent, within [min, max].
    qint64 toInt(qint64 min, qint64 max) const;
    qint64 toInt64() const { return toInt(INT64_MIN, INT64_MAX); }
    qint32 toInt32() const { return qint32(toInt(INT32_MIN, INT32_MAX)); }
    const QString &toString() const;

    // Convenience for members.
    qint64 int64At(QStringView key) const { return required(key).toInt64(); }
    qint32 int32At(QStringView key) const { return required(key).toInt32(); }
    bool boolAt(QStringView key) const { return required(key).toBool(); }
    const QString &stringAt(QStringView key) const { return required(key).toString(); }
    std::optional<qint64> optionalInt64(QStringView key) const;
    std::optional<bool> optionalBool(QStringView key) const;
    std::optional<QString> optionalString(QStringView key) const;
    const std::vector<HubJson> &arrayAt(QStringView key) const { return required(key).items(); }

    HubJson() = default;

private:
    friend class HubJsonParser;
    Type m_type = Type::null;
    bool m_bool = false;
    qint64 m_int = 0;
    QString m_string;
    std::vector<HubJson> m_items; // array elements or object values
    std::vector<QByteArray> m_keys; // object keys (UTF-8), parallel to m_items
    QByteArray m_source;            // the root holds the document's bytes
};
