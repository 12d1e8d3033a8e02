#pragma once
// Byte counts as the interface shows them: "512 байт" / "512 bytes" up to 999, then decimal
// units with the locale's number format ("1,5 МБ", "1.5 MB").
#include <QLocale>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

class FileSize {
public:
    // A formatter for counts above 999 bytes, when a caller wants another style than the default.
    using Style = std::function<QString(qint64 bytes, const QLocale &locale)>;

    static QString text(qint64 bytes, const std::optional<Style> &style = std::nullopt, const QLocale &locale = QLocale());
    // The default style for counts above 999: units of 1000 (kB no decimals, MB one, GB and above two).
    static QString defaultStyle(qint64 bytes, const QLocale &locale);
};
