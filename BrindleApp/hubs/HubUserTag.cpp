/*
 * Splits a client tag into fields once, in the constructor, and builds display texts from those
 * fields on request. The constructor takes the client from the piece before the first comma and
 * reads the later pieces as key and value pairs. clientText() and modeTitle() turn fields into
 * words, and summary() joins their results with the hub and slot counts. decimal() reads numbers
 * for both parsing and summing, so a malformed number ends up absent rather than zero.
 */
#include "BrindleApp/hubs/HubUserTag.h"

#include "AppLocalization/L10n.h"

#include <QLocale>
#include <QStringList>

namespace {

// An optional sign and decimal digits only, within 64 bits.
std::optional<qint64> decimal(QStringView text)
{
    QStringView digits = text;
    if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-'))
        digits = digits.mid(1);
    if (digits.isEmpty())
        return std::nullopt;
    // The digits are checked by hand because toLongLong() alone would also accept surrounding
    // white space.
    for (const QChar c : digits)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    bool ok = false;
    // A plus is cut off but a minus stays in the converted text: "-9223372036854775808" fits in 64
    // bits, while its digits without the sign would overflow.
    const qint64 value = text.front() == u'+' ? digits.toLongLong(&ok) : text.toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

}

HubUserTag::HubUserTag(const QString &text)
{
    if (text.size() < 3 || !text.startsWith(QLatin1Char('<')) || !text.endsWith(QLatin1Char('>')))
        return;
    const QStringList parts = text.mid(1, text.size() - 2).split(QLatin1Char(','));
    // split() yields at least one piece even without a comma, so front() has something to refer
    // to.
    const QString &first = parts.front();
    const qsizetype v = first.indexOf(QStringLiteral(" V:"));
    if (v >= 0) {
        // The marker is three characters long: in "++ V:0.868" v is 2, which gives the client "++"
        // and the version "0.868".
        client = first.left(v);
        version = first.mid(v + 3);
    } else {
        client = first;
    }
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        const qsizetype colon = part.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QStringView key = QStringView(part).left(colon);
        const QString value = part.mid(colon + 1);
        // Unknown keys are ignored, and a repeated key overwrites the earlier value, including a
        // version taken from the first piece.
        if (key == u"V")
            version = value;
        else if (key == u"M")
            mode = value;
        else if (key == u"H")
            hubs = value;
        else if (key == u"S")
            slotCount = decimal(value);
    }
}

std::optional<QString> HubUserTag::modeTitle() const
{
    if (mode == QStringLiteral("A"))
        return L10n::tr(ru("активный"));
    if (mode == QStringLiteral("P"))
        return L10n::tr(ru("пассивный"));
    if (mode == QStringLiteral("5"))
        return L10n::tr(ru("через SOCKS5"));
    return std::nullopt;
}

QString HubUserTag::clientText() const
{
    const QString name = client == QStringLiteral("++") ? QStringLiteral("DC++") : client;
    if (name.isEmpty())
        return version;
    if (version.isEmpty())
        return name;
    return name + QLatin1Char(' ') + version;
}

QString HubUserTag::summary() const
{
    QStringList pieces;
    if (const QString c = clientText(); !c.isEmpty())
        pieces.append(c);
    if (const auto title = modeTitle())
        pieces.append(L10n::tr(ru("режим {0}", *title)));
    if (hubs) {
        // Three readable counts are replaced by their sum, so "1/0/2" shows as 3, while "1/0" has
        // only two and stays as written.
        QString shown = *hubs;
        std::vector<qint64> counts;
        for (const QString &piece : hubs->split(QLatin1Char('/'), Qt::SkipEmptyParts))
            if (const auto n = decimal(piece))
                counts.push_back(*n);
        qint64 sum = 0;
        // Counts that do not add up within 64 bits are shown as the hub wrote them.
        if (counts.size() == 3 && !__builtin_add_overflow(counts[0], counts[1], &sum) &&
            !__builtin_add_overflow(sum, counts[2], &sum))
            shown = QLocale().toString(sum);
        pieces.append(L10n::tr(ru("хабов: {0}", shown)));
    }
    if (slotCount)
        pieces.append(L10n::tr(ru("слотов: {0}", QLocale().toString(*slotCount))));
    return pieces.join(QStringLiteral(", "));
}
