#pragma once
// The rules of the settings panes' whole-number field: what a typed draft reads as, and the
// message that says which numbers are allowed when it reads as nothing.
#include <QString>

#include <limits>
#include <optional>

class SettingsIntegerText {
public:
    // The draft trimmed of white space and line breaks, read as an optional sign and one or more
    // ASCII digits, within [lower, upper]; nothing for anything else (inner blanks, "42.0", "",
    // a number that overflows 64 bits).
    static std::optional<qint64> parsed(const QString &draft, qint64 lower, qint64 upper);

    // "Enter a whole number from {lower} to {upper}." (or "of at least {lower}." when `upper` is
    // the largest value of the field's type) and "The previous value has been kept.", each looked
    // up on its own and joined by one blank.
    static QString validationMessage(qint64 lower, qint64 upper, bool openUpwards);
    static QString alertTitle();
};
