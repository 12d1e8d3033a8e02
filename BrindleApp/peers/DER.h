#pragma once
// The few DER encoders our self-signed peer certificate needs (X.690), nothing more.
#include <QByteArray>
#include <QDateTime>

namespace DER {
QByteArray length(qsizetype n);
QByteArray tlv(quint8 tag, const QByteArray &content);
QByteArray sequence(const QByteArray &elements);
QByteArray set(const QByteArray &elements); // in the order given, no sorting
// Only the constant identifiers of our certificate are passed: at least two arcs, and
// 40 * first + second fits one byte.
QByteArray oid(const char *dotted);
QByteArray integerUnsigned(QByteArray magnitude);
QByteArray integer(quint64 value);
// UTCTime up to the year 2049, GeneralizedTime from 2050 on; whole seconds, UTC.
QByteArray time(const QDateTime &when);
QByteArray bitString(const QByteArray &content);
QByteArray null();
QByteArray utf8String(const QByteArray &text);
inline QByteArray explicit0(const QByteArray &inner) { return tlv(0xA0, inner); }
}
