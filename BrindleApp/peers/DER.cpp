/*
 * Builds DER values as byte arrays from the inside out: each encoder finishes its content, then
 * `tlv` puts the tag and the byte count in front. Nested structures therefore need their elements
 * encoded first.
 */
#include "BrindleApp/peers/DER.h"

#include <QList>

namespace DER {

QByteArray length(qsizetype n)
{
    if (n < 128)
        return QByteArray(1, char(n));
    // From 128 on, the first byte holds 0x80 plus the number of length bytes, which follow with
    // the highest first: 300 becomes 82 01 2C.
    QByteArray bytes;
    for (quint64 v = quint64(n); v > 0; v >>= 8)
        bytes.prepend(char(v & 0xFF));
    return char(0x80 | bytes.size()) + bytes;
}

QByteArray tlv(quint8 tag, const QByteArray &content) { return char(tag) + length(content.size()) + content; }
QByteArray sequence(const QByteArray &elements) { return tlv(0x30, elements); }
QByteArray set(const QByteArray &elements) { return tlv(0x31, elements); }

QByteArray oid(const char *dotted)
{
    const QList<QByteArray> arcs = QByteArray(dotted).split('.');
    Q_ASSERT(arcs.size() >= 2);
    QByteArray content(1, char(40 * arcs[0].toUInt() + arcs[1].toUInt()));
    for (qsizetype i = 2; i < arcs.size(); ++i) {
        quint64 v = arcs[i].toULongLong();
        // Seven bits per byte, the high bit set on all but the last: 840 becomes 86 48. The last
        // group is written before the loop so that an arc of 0 still gets a byte.
        QByteArray groups(1, char(v & 0x7F));
        for (v >>= 7; v > 0; v >>= 7)
            groups.prepend(char(0x80 | (v & 0x7F)));
        content += groups;
    }
    return tlv(0x06, content);
}

QByteArray integerUnsigned(QByteArray magnitude)
{
    qsizetype zeros = 0;
    while (zeros < magnitude.size() && magnitude[zeros] == '\0')
        ++zeros;
    magnitude.remove(0, zeros);
    // DER integers are signed and minimal: zero keeps one byte, and a set top bit needs a leading
    // zero or the number would read as negative, so 80 becomes 00 80.
    if (magnitude.isEmpty())
        magnitude = QByteArray(1, '\0');
    else if (static_cast<unsigned char>(magnitude[0]) & 0x80)
        magnitude.prepend('\0');
    return tlv(0x02, magnitude);
}

QByteArray integer(quint64 value)
{
    QByteArray bytes;
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes += char((value >> shift) & 0xFF);
    return integerUnsigned(bytes);
}

QByteArray time(const QDateTime &when)
{
    const QDateTime utc = when.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    const QByteArray rest =
        QString::asprintf("%02d%02d%02d%02d%02dZ", d.month(), d.day(), t.hour(), t.minute(), t.second()).toLatin1();
    if (d.year() <= 2049)
        return tlv(0x17, QString::asprintf("%02d", d.year() % 100).toLatin1() + rest);
    return tlv(0x18, QString::asprintf("%04d", d.year()).toLatin1() + rest);
}

// The leading zero byte says that no bits of the last byte are unused.
QByteArray bitString(const QByteArray &content) { return tlv(0x03, '\0' + content); }
// The size is given because the literal contains a zero byte.
QByteArray null() { return QByteArray("\x05\x00", 2); }
QByteArray utf8String(const QByteArray &text) { return tlv(0x0C, text); }

}
