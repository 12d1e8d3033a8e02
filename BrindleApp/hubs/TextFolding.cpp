/*
 * Folds plain ASCII by a short path and other text by decomposing it, dropping nonspacing marks
 * and folding the case of what remains.
 */
#include "BrindleApp/hubs/TextFolding.h"

namespace {
bool plainAscii(QStringView text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}
}

QString TextFolding::fold(QStringView text)
{
    // Most nicks and lines are ASCII: lower-casing is all the folding they need.
    if (plainAscii(text))
        return text.toString().toLower();
    // Decomposition splits "É" into "E" and a combining mark, which the loop can then drop.
    const QString decomposed = text.toString().normalized(QString::NormalizationForm_D);
    QString bare;
    bare.reserve(decomposed.size());
    for (qsizetype i = 0; i < decomposed.size(); ++i) {
        const QChar c = decomposed.at(i);
        if (c.isHighSurrogate() && i + 1 < decomposed.size() && decomposed.at(i + 1).isLowSurrogate()) {
            // A character outside the basic plane spans two QChars and has to be joined before its
            // category can be read; both halves are kept or dropped together.
            const char32_t scalar = QChar::surrogateToUcs4(c, decomposed.at(i + 1));
            if (QChar::category(scalar) != QChar::Mark_NonSpacing)
                bare.append(c).append(decomposed.at(i + 1));
            ++i;
            continue;
        }
        if (c.category() != QChar::Mark_NonSpacing)
            bare.append(c);
    }
    return bare.toCaseFolded().normalized(QString::NormalizationForm_C);
}

QString TextFolding::foldTrimmed(QStringView text) { return fold(text.trimmed()); }
