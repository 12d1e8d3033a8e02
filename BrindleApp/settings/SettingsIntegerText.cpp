/*
 * Reads a typed whole number without ever overflowing, and words the message for a rejected one.
 * Parsing and message take the bounds separately, so a caller must pass the same ones to both.
 */
#include "BrindleApp/settings/SettingsIntegerText.h"

#include "AppLocalization/L10n.h"

std::optional<qint64> SettingsIntegerText::parsed(const QString &draft, qint64 lower, qint64 upper)
{
    const QString t = draft.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
        negative = t[i] == QLatin1Char('-');
        ++i;
    }
    // Catches both an empty draft and a lone sign.
    if (i == t.size())
        return std::nullopt;
    // Accumulated as a negative number, so the smallest 64-bit value reads too.
    qint64 value = 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const qint64 digit = c - u'0';
        // Tests before multiplying that the next step stays in range. Division truncates toward
        // zero, so after -922337203685477580 a digit 8 is accepted and gives the minimum, while a
        // 9 is refused.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so 9223372036854775808 without a minus is
        // refused before the negation could overflow.
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    if (value < lower || value > upper)
        return std::nullopt;
    return value;
}

QString SettingsIntegerText::validationMessage(qint64 lower, qint64 upper, bool openUpwards)
{
    const QString range = openUpwards ? L10n::tr(ru("Введите целое число не меньше {0}.", lower))
                                      : L10n::tr(ru("Введите целое число от {0} до {1}.", lower, upper));
    return range + QLatin1Char(' ') + L10n::tr(ru("Предыдущее значение сохранено."));
}

QString SettingsIntegerText::alertTitle() { return L10n::tr(ru("Неверное значение")); }
