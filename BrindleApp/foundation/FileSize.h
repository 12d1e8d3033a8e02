#pragma once
// Every size the interface shows goes through here: up to 999 bytes the number and the declined
// word for byte in the interface language ("2 байта", "1 byte"); a kilobyte and more, and any
// negative count, through a byte-count style in the given locale ("1,5 МБ", "1.5 MB").
#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/ByteCountFormatStyle.h"

#include <QLocale>
#include <QString>
#include <QtGlobal>

#include <optional>

class FileSize {
public:
    // The default style, in the user's current locale. Building one costs more than formatting
    // with it: a caller that formats many values keeps one and passes it in.
    static ByteCountFormatStyle makeFormatter();
    // `formatter`'s own locale is ignored: the text is always in `locale` (every caller passes
    // L10n::locale(), the user's region with the interface language).
    static QString text(qint64 bytes, const std::optional<ByteCountFormatStyle> &formatter = std::nullopt,
                        const QLocale &locale = L10n::locale());
    // The word for byte that goes with `count` in the interface language: the looked-up "Байт"
    // lower-cased for the one-form, "байта" for the few-form, "байт" for the rest.
    static QString byteWord(qint64 count);
};
