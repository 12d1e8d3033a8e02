#pragma once
// ADC text helpers shared by the downloader, the uploader's parser, the peer inbox and the
// rendezvous: escaping, the client-ID and token checks, words and numbers of a line.
#include "BrindleApp/hublink/HubText.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

class AdcText {
public:
    // Blank -> "\s", line feed -> "\n", backslash -> "\\"; everything else unchanged.
    static QString escape(const QString &text);
    // Exactly 39 bytes, each A-Z or 2-7.
    static bool isCID(QByteArrayView text);
    static bool isCID(const QString &text) { return isCID(QByteArrayView(text.toUtf8())); }
    // The reverse of escape for one word of a line: nothing for an unknown escape or a lone
    // backslash at the end, or for bytes that are not UTF-8.
    static std::optional<QString> unescape(QByteArrayView word);
    // A connection token as held (unescaped): 1 to 64 user-perceived characters of any kind.
    // Tokens come from hubs and peers, so they go back into a line only through escape.
    static bool isToken(const QString &text);
    static bool isToken(QByteArrayView utf8) { return isUtf8(utf8) && isToken(QString::fromUtf8(utf8)); }
    // Strict UTF-8 (the hub link's check: no overlong forms, no surrogates).
    static bool isUtf8(QByteArrayView bytes) { return HubText::isValidUtf8(bytes.data(), bytes.size()); }
    // Number of code points of valid UTF-8.
    static qsizetype characters(QByteArrayView utf8);
    // Words at every blank; two blanks in a row give an empty word.
    static QList<QByteArrayView> words(QByteArrayView line);
    // The standard reading of a signed 64-bit decimal: optional "+" or "-", then at least one
    // digit and nothing else; no overflow.
    static std::optional<qint64> integer(QByteArrayView text);
};
