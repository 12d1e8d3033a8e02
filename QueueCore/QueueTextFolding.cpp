/*
 * Folds search texts so that comparing them ignores case and accents. Pure ASCII takes a short
 * path in both forms, and other text goes through the Unicode steps in fold.
 */
#include "QueueCore/QueueTextFolding.h"

#include <QChar>

namespace {

QString dropNonSpacingMarks(const QString &s)
{
    QString out;
    out.reserve(s.size());
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = s.at(i);
        char32_t ucs = c.unicode();
        qsizetype len = 1;
        // Joins a surrogate pair so the category is that of the real character; an unpaired
        // surrogate is looked up alone and kept.
        if (c.isHighSurrogate() && i + 1 < n && s.at(i + 1).isLowSurrogate()) {
            ucs = QChar::surrogateToUcs4(c, s.at(i + 1));
            len = 2;
        }
        if (QChar::category(ucs) != QChar::Mark_NonSpacing)
            out.append(s.constData() + i, len);
        i += len - 1;
    }
    return out;
}

}

QString QueueTextFolding::fold(const QString &text)
{
    bool ascii = true;
    for (QChar c : text)
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii)
        return text.toLower();
    // "É" becomes E plus U+0301, then e plus U+0301, and finally "e". Case folding can leave text
    // that is not decomposed, hence the second normalization.
    QString s = text.normalized(QString::NormalizationForm_D).toCaseFolded();
    return dropNonSpacingMarks(s.normalized(QString::NormalizationForm_D));
}

QByteArray QueueTextFolding::foldUtf8(QByteArrayView text)
{
    bool ascii = true;
    bool upper = false;
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x80) {
            ascii = false;
            break;
        }
        if (b >= 'A' && b <= 'Z')
            upper = true;
    }
    if (ascii) {
        QByteArray out = text.toByteArray();
        if (upper)
            for (char &ch : out)
                if (ch >= 'A' && ch <= 'Z')
                    ch = char(ch - 'A' + 'a');
        return out;
    }
    // Invalid UTF-8 comes back with replacement characters, not its original bytes.
    return fold(QString::fromUtf8(text)).toUtf8();
}

QByteArray QueueTextFolding::foldUtf8(const QByteArray &text)
{
    QByteArray folded = foldUtf8(QByteArrayView(text));
    return folded == text ? text : folded;
}
