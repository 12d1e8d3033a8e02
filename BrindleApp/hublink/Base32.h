#pragma once
// RFC 4648 Base32 (alphabet A-Z, 2-7, no padding) in its strict form: decoding accepts only the
// canonical encoding of the bytes it yields, so one byte string has exactly one accepted text.
#include <QByteArray>
#include <QStringView>

#include <optional>

namespace hublink {

class Base32 {
public:
    static QByteArray encode(const QByteArray &bytes);
    static std::optional<QByteArray> decode(QStringView text);
};

} // namespace hublink
