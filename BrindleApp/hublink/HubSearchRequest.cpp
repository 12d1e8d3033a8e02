/*
 * Checks and normalizes the parts of a search, and maps its enums to and from their text names. A
 * typed size goes through HubSearchFilter::parse, which works out the exact bytes from the digit
 * strings and hands them to HubSearchFilter::make; HubSearchRequest::make normalizes the query and
 * ends in that same filter check. The reverse lookups walk the enum values and compare with
 * rawValue, so each name is written in one place. No state is kept between calls.
 */
#include "BrindleApp/hublink/HubSearchRequest.h"

#include "BrindleApp/hublink/HubNeighbourChecks.h"
#include "BrindleApp/hublink/HubText.h"

#include <QStringList>

QString rawValue(HubSearchFileType type)
{
    switch (type) {
    case HubSearchFileType::any: return QStringLiteral("any");
    case HubSearchFileType::images: return QStringLiteral("images");
    case HubSearchFileType::video: return QStringLiteral("video");
    case HubSearchFileType::audio: return QStringLiteral("audio");
    case HubSearchFileType::archives: return QStringLiteral("archives");
    case HubSearchFileType::documents: return QStringLiteral("documents");
    case HubSearchFileType::directory: return QStringLiteral("directory");
    case HubSearchFileType::tth: return QStringLiteral("tth");
    }
    // Reached only for a value outside the enumerators, as a cast could make. The switch has no
    // default, so a compiler can warn when a new enumerator lacks its name.
    return QStringLiteral("any");
}

QString rawValue(HubSearchSizeMode mode)
{
    switch (mode) {
    case HubSearchSizeMode::any: return QStringLiteral("any");
    case HubSearchSizeMode::atLeast: return QStringLiteral("atLeast");
    case HubSearchSizeMode::atMost: return QStringLiteral("atMost");
    }
    return QStringLiteral("any");
}

std::optional<HubSearchFileType> hubSearchFileTypeFromRawValue(QStringView text)
{
    // Counts on the enumerators running from 0 without gaps and on tth being the last; one added
    // after it would not be found here.
    for (int i = 0; i <= int(HubSearchFileType::tth); ++i)
        if (text == rawValue(HubSearchFileType(i)))
            return HubSearchFileType(i);
    return std::nullopt;
}

std::optional<HubSearchSizeMode> hubSearchSizeModeFromRawValue(QStringView text)
{
    for (int i = 0; i <= int(HubSearchSizeMode::atMost); ++i)
        if (text == rawValue(HubSearchSizeMode(i)))
            return HubSearchSizeMode(i);
    return std::nullopt;
}

QString rawValue(HubSearchSizeUnit unit)
{
    switch (unit) {
    case HubSearchSizeUnit::bytes: return QStringLiteral("bytes");
    case HubSearchSizeUnit::kilobytes: return QStringLiteral("kilobytes");
    case HubSearchSizeUnit::megabytes: return QStringLiteral("megabytes");
    case HubSearchSizeUnit::gigabytes: return QStringLiteral("gigabytes");
    }
    return QStringLiteral("bytes");
}

std::optional<HubSearchSizeUnit> hubSearchSizeUnitFromRawValue(QStringView text)
{
    // The last enumerator is the bound here as well, so a larger unit added after gigabytes has to
    // replace it.
    for (int i = 0; i <= int(HubSearchSizeUnit::gigabytes); ++i)
        if (text == rawValue(HubSearchSizeUnit(i)))
            return HubSearchSizeUnit(i);
    return std::nullopt;
}

namespace {
// The exponent is also the number of fraction digits that still give whole bytes: with 3 for
// kilobytes, 1.234 is 1234 bytes, while 1.2345 leaves half a byte over.
int decimalExponent(HubSearchSizeUnit unit)
{
    switch (unit) {
    case HubSearchSizeUnit::bytes: return 0;
    case HubSearchSizeUnit::kilobytes: return 3;
    case HubSearchSizeUnit::megabytes: return 6;
    case HubSearchSizeUnit::gigabytes: return 9;
    }
    return 0;
}

// Takes 0 to 9 only, where QChar::isDigit would also accept digits of other scripts. Empty text
// fails, which is how parse refuses ".5" and "5.".
bool asciiDigits(QStringView text)
{
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return !text.isEmpty();
}
} // namespace

// Multiplies in integers, so the result is exact; the largest, 1000000000 for gigabytes, is far
// inside qint64.
qint64 factor(HubSearchSizeUnit unit)
{
    qint64 f = 1;
    for (int i = 0; i < decimalExponent(unit); ++i)
        f *= 10;
    return f;
}

Result<HubSearchFilter, HubError> HubSearchFilter::parse(HubSearchFileType type, HubSearchSizeMode sizeMode,
                                                         QStringView amount, HubSearchSizeUnit unit)
{
    using R = Result<HubSearchFilter, HubError>;
    // The size is 0 here because make accepts no other value for this mode.
    if (sizeMode == HubSearchSizeMode::any)
        return HubSearchFilter{type, sizeMode, 0};
    qsizetype begin = 0;
    qsizetype end = amount.size();
    // Only plain blanks are trimmed; a tab stays in the text and fails the digit test later.
    while (begin < end && amount[begin] == QLatin1Char(' '))
        ++begin;
    while (end > begin && amount[end - 1] == QLatin1Char(' '))
        --end;
    const QStringView text = amount.mid(begin, end - begin);
    const auto invalid = [] { return R::failure(HubError::Kind::invalidSize); };
    if (text.isEmpty() || HubText::utf8Length(text) > 32)
        return invalid();
    qsizetype separator = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('.') || text[i] == QLatin1Char(',')) {
            // A second separator of either kind is refused, so "1,000.5" is not read as a thousand
            // and a half.
            if (separator >= 0)
                return invalid();
            separator = i;
        }
    }
    // Exactly one piece more than separators, none empty: no separator at either end.
    const QStringView whole = separator < 0 ? text : text.left(separator);
    const QStringView fraction = separator < 0 ? QStringView() : text.mid(separator + 1);
    if (!asciiDigits(whole) || (separator >= 0 && !asciiDigits(fraction)))
        return invalid();
    if (whole.size() + fraction.size() > 30)
        return invalid();

    // Exact decimal arithmetic on the digit strings, never on a rounded number.
    QStringView wholeDigits = whole;
    // Leading zeros go before the length test below, so "0005" counts as one digit. The last digit
    // stays, which keeps "0" a number.
    while (wholeDigits.size() > 1 && wholeDigits.front() == QLatin1Char('0'))
        wholeDigits = wholeDigits.mid(1);
    QStringView fractionDigits = fraction;
    // Trailing zeros carry no value. Left in place, "1.5000" kilobytes would have four fraction
    // digits against an exponent of 3 and be taken for a fractional byte.
    while (!fractionDigits.isEmpty() && fractionDigits.back() == QLatin1Char('0'))
        fractionDigits.chop(1);
    // maximumBytes itself has 13 digits, so a longer number is beyond it even in bytes, and what
    // remains fits toLongLong.
    if (wholeDigits.size() > 13)
        return invalid();
    // The whole part alone must stay within the bound before it is multiplied, or the product
    // overflows; what the fraction adds is less than one unit.
    const qint64 units = wholeDigits.toLongLong();
    // For gigabytes the division gives 8796: a whole part of 8797 is refused here, while 8796 goes
    // on to the exact test below.
    if (units > maximumBytes / factor(unit))
        return invalid();
    const int exponent = decimalExponent(unit);
    qint64 product = units * factor(unit);
    qint64 scaledFraction = 0;
    // Pads the fraction with zeros up to the exponent: "1.5" megabytes gives 500000 here, which
    // added to 1000000 makes 1500000 bytes.
    for (int i = 0; i < exponent; ++i)
        scaledFraction = scaledFraction * 10 + (i < fractionDigits.size() ? fractionDigits[i].digitValue() : 0);
    product += scaledFraction;
    const bool remainder = fractionDigits.size() > exponent;
    // The range is judged before the remainder, so 8796093022208.5 bytes is reported as too large
    // and not as a fractional byte.
    if (product > maximumBytes || (product == maximumBytes && remainder))
        return invalid();
    if (remainder)
        return R::failure(HubError::Kind::fractionalByte);
    return make(type, sizeMode, product);
}

// Both parse and HubSearchRequest::make end here. A size given with the mode any is refused rather
// than dropped, so an unbounded filter has the one form with 0.
Result<HubSearchFilter, HubError> HubSearchFilter::make(HubSearchFileType type, HubSearchSizeMode sizeMode,
                                                        qint64 sizeBytes)
{
    if (sizeBytes < 0 || sizeBytes > maximumBytes || (sizeMode == HubSearchSizeMode::any && sizeBytes != 0))
        return Result<HubSearchFilter, HubError>::failure(HubError::Kind::invalidSize);
    return HubSearchFilter{type, sizeMode, sizeBytes};
}

Result<HubSearchRequest, HubError> HubSearchRequest::make(const QString &query, HubSearchFileType type,
                                                          HubSearchSizeMode sizeMode, qint64 sizeBytes, bool onlyFree)
{
    using R = Result<HubSearchRequest, HubError>;
    const bool clean = HubText::allScalars(query, [](char32_t c) {
        return !HubText::isControl(c) && c != U'$' && c != U'|' && c != U'?' && c != U'/' && c != U'\\';
    });
    if (!clean)
        return R::failure(HubError::Kind::invalidQuery);
    // Splits at plain blanks only, so "  a   b " becomes "a b". This comes before the length is
    // measured, and surplus blanks therefore do not use up the 64 bytes.
    const QString normalized = query.split(QLatin1Char(' '), Qt::SkipEmptyParts).join(QLatin1Char(' '));
    const qsizetype bytes = HubText::utf8Length(normalized);
    if (bytes < 1 || bytes > maximumQueryBytes)
        return R::failure(HubError::Kind::invalidQuery);
    // Tested on the normalized text, so blanks around a root do no harm, while a blank inside it
    // makes the search invalid.
    if (type == HubSearchFileType::tth && !hublink::isBase32Of39(normalized))
        return R::failure(HubError::Kind::invalidQuery);
    const auto filter = HubSearchFilter::make(type, sizeMode, sizeBytes);
    if (!filter)
        return R::failure(filter.error());
    return HubSearchRequest{normalized, *filter, onlyFree};
}
