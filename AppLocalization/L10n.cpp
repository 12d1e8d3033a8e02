#include "AppLocalization/L10n.h"

#include "AppLocalization/LanguageSelection.h"
#include "AppLocalization/LocalizationBundle.h"

#include <QTextBoundaryFinder>
#include <QVarLengthArray>

#include <limits>

namespace {

// Code units that always form a grapheme cluster of their own next to each other: Latin-1 and
// the other scripts below the combining marks, Cyrillic letters (not the Cyrillic combining
// marks U+0483–U+0489), and the dashes, quotes and signs of Russian texts. A text made only of
// these can be walked unit by unit; anything else (combining marks, emoji, joiners) takes the
// full grapheme segmentation.
inline bool isSimpleUnit(char16_t u)
{
    return u < 0x0300 || (u >= 0x0400 && u <= 0x0482) || (u >= 0x048A && u <= 0x052F) ||
           (u >= 0x2010 && u <= 0x2027) || (u >= 0x2030 && u <= 0x205E) || u == 0x20AC || u == 0x20BD ||
           u == 0x2116;
}

// Reads an optional "+" or "-" followed by ASCII digits only, within the 64-bit range, and
// gives the argument index it names, or -1.
qsizetype argumentIndex(QStringView digits, qsizetype count)
{
    if (digits.isEmpty())
        return -1;
    qsizetype i = 0;
    bool negative = false;
    if (digits[0] == u'+' || digits[0] == u'-') {
        negative = digits[0] == u'-';
        i = 1;
    }
    if (i == digits.size())
        return -1;
    // Track the magnitude up to 2^63; beyond that the text is out of the 64-bit range.
    constexpr unsigned long long limit = 1ULL << 63;
    unsigned long long magnitude = 0;
    for (; i < digits.size(); ++i) {
        const char16_t c = digits[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        const unsigned digit = c - u'0';
        if (magnitude > (limit - digit) / 10)
            return -1;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative && magnitude == limit)
        return -1; // 2^63 does not fit
    if (negative && magnitude != 0)
        return -1;
    return magnitude < static_cast<unsigned long long>(count) ? qsizetype(magnitude) : -1;
}

// The placeholder walk over `text`; `single(i)` says whether code unit i is a grapheme cluster
// of its own (only such "{", "}" count as braces).
template <typename Single>
QString fill(QStringView text, const QStringList &arguments, Single single)
{
    const qsizetype n = text.size();
    QString out;
    qsizetype extra = 0;
    for (const QString &a : arguments)
        extra += a.size();
    out.reserve(n + extra);

    qsizetype runStart = 0;
    // The first closing brace at or after a position; once no brace is found further on,
    // none will be for a later "{" either. Keeps the walk linear on texts full of "{".
    qsizetype nextClose = -1;
    bool noMoreClose = false;
    for (qsizetype i = 0; i < n;) {
        if (text[i] != u'{' || !single(i)) {
            ++i;
            continue;
        }
        if (noMoreClose) {
            ++i;
            continue;
        }
        if (nextClose <= i) {
            nextClose = -1;
            for (qsizetype j = i + 1; j < n; ++j) {
                if (text[j] == u'}' && single(j)) {
                    nextClose = j;
                    break;
                }
            }
            if (nextClose < 0) {
                noMoreClose = true;
                ++i;
                continue;
            }
        }
        const qsizetype index = argumentIndex(text.sliced(i + 1, nextClose - i - 1), arguments.size());
        if (index < 0) {
            ++i; // copy the "{" and go on right after it
            continue;
        }
        out.append(text.sliced(runStart, i - runStart));
        out.append(arguments[index]);
        i = nextClose + 1;
        runStart = i;
    }
    out.append(text.sliced(runStart));
    return out;
}

} // namespace

QString l10n_detail::describe(const LocalizedMessage &m) { return L10n::tr(m); }

AppLanguage L10n::language() { return LanguageSelection::shared().language(); }

QString L10n::tr(const LocalizedMessage &message, AppLanguage language)
{
    return tr(message, LocalizationBundle::shared().table(language));
}

QString L10n::tr(const LocalizedMessage &message, const StringsTable &table)
{
    const QString *found = table.find(message.key);
    return render(found ? *found : message.key, message.arguments);
}

QString L10n::render(const QString &text, const QStringList &arguments)
{
    if (arguments.isEmpty() || !text.contains(u'{'))
        return text;
    bool simple = true;
    for (const QChar c : text) {
        if (!isSimpleUnit(c.unicode())) {
            simple = false;
            break;
        }
    }
    if (simple)
        return fill(text, arguments, [](qsizetype) { return true; });

    // Mark where grapheme clusters start; unit i stands alone when clusters start at i and i+1.
    const qsizetype n = text.size();
    QVarLengthArray<bool, 512> boundary(n + 1, false);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    boundary[0] = true;
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
        boundary[at] = true;
    boundary[n] = true;
    return fill(text, arguments, [&boundary](qsizetype i) { return boundary[i] && boundary[i + 1]; });
}

QString L10n::legacyLabel(const QString &text)
{
    return LocalizationBundle::shared().table(language()).value(text, text);
}

QString L10n::plural(long long count, const QString &one, const QString &few, const QString &many, AppLanguage language)
{
    const unsigned long long n =
        count < 0 ? 0ULL - static_cast<unsigned long long>(count) : static_cast<unsigned long long>(count);
    if (language == AppLanguage::english)
        return n == 1 ? one : many;
    if (n % 100 >= 11 && n % 100 <= 14)
        return many;
    if (n % 10 == 1)
        return one;
    if (n % 10 >= 2 && n % 10 <= 4)
        return few;
    return many;
}

QLocale L10n::locale() { return locale(QLocale(), language()); }

QLocale L10n::locale(const QLocale &userLocale, AppLanguage language)
{
    const QLocale::Language lang = language == AppLanguage::english ? QLocale::English : QLocale::Russian;
    return QLocale(lang, userLocale.territory());
}
