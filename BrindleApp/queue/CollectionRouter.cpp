#include "BrindleApp/queue/CollectionRouter.h"

#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>

namespace {

// --- characters: user-perceived characters, judged by their first scalar

QStringList characters(const QString &text)
{
    QStringList result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start)
            result.append(text.mid(start, end - start));
        start = end;
    }
    return result;
}

char32_t firstScalar(const QString &c)
{
    if (c.isEmpty())
        return 0;
    if (c.size() > 1 && c.at(0).isHighSurrogate() && c.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(c.at(0), c.at(1));
    return c.at(0).unicode();
}

bool isLetter(const QString &c)
{
    const char32_t s = firstScalar(c);
    return QChar::isLetter(s) || QChar::category(s) == QChar::Number_Letter;
}

bool isNumber(const QString &c) { return QChar::isNumber(firstScalar(c)); }

bool isUppercase(const QString &c)
{
    if (c.toUcs4().size() != 1)
        return false;
    const char32_t s = firstScalar(c);
    return QChar::isUpper(s) || (c.toUpper() == c && c.toLower() != c);
}

bool inTrimSet(char32_t s)
{
    const auto cat = QChar::category(s);
    return cat == QChar::Separator_Space || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph ||
           (s >= 0x09 && s <= 0x0D) || s == 0x85;
}

bool inBlankSet(char32_t s) { return QChar::category(s) == QChar::Separator_Space || s == 0x09; }

bool isControl(char32_t s)
{
    const auto cat = QChar::category(s);
    return cat == QChar::Other_Control || cat == QChar::Other_Format;
}

template <typename Test>
QString trimmedBy(const QString &text, Test inSet)
{
    const auto scalars = text.toUcs4();
    qsizetype begin = 0, end = scalars.size();
    while (begin < end && inSet(scalars[begin]))
        ++begin;
    while (end > begin && inSet(scalars[end - 1]))
        --end;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(scalars.constData()) + begin, end - begin);
}

QString trimmedOf(const QString &text, QStringView chars)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && chars.contains(text.at(begin)))
        ++begin;
    while (end > begin && chars.contains(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QStringList letterRuns(const QString &text)
{
    QStringList runs;
    QString run;
    qsizetype length = 0;
    for (const QString &c : characters(text)) {
        if (isLetter(c)) {
            run += c;
            ++length;
        } else if (!run.isEmpty()) {
            runs.append(run);
            run.clear();
        }
    }
    if (!run.isEmpty())
        runs.append(run);
    return runs;
}

qsizetype characterCount(const QString &text) { return characters(text).size(); }

// --- the word sets

const QStringList technicalWords{QStringLiteral("db"), QStringLiteral("syn"), QStringLiteral("smb"),
                                 QStringLiteral("ftp"), QStringLiteral("nas")};

const QStringList &placeholderPrefixes()
{
    static const QStringList prefixes{QStringLiteral("новая папка"), QStringLiteral("new folder"),
                                      QStringLiteral("без имени"),   QStringLiteral("nuova cartella"),
                                      QStringLiteral("dosar"),       QStringLiteral("копия"),
                                      QStringLiteral("copy")};
    return prefixes;
}

const QSet<QString> &domains()
{
    static const QSet<QString> set = [] {
        QSet<QString> s;
        for (const char *d : {"ru", "com", "net", "org", "to", "de", "it", "uk", "fr", "nl", "pl", "ua",
                              "me", "info", "biz", "cz", "es", "se", "at", "be", "ch", "dk", "fi", "no",
                              "pt", "ro", "sk", "hu", "gr", "lv", "lt", "ee", "by", "kz", "io", "tv"})
            s.insert(QString::fromLatin1(d));
        return s;
    }();
    return set;
}

const QSet<QString> &shelves()
{
    static const QSet<QString> set = [] {
        QSet<QString> s;
        for (const char *name :
             {"фото", "фотки", "видео", "картинки", "изображения", "разное", "мои фото", "мои документы",
              "рабочий стол", "мое", "моё", "новое", "загрузки", "закачки", "photo", "photos", "foto", "fotos",
              "images", "pictures", "my pictures", "video", "videos", "camera", "dcim", "downloads", "desktop",
              "my documents", "screenshots", "whatsapp images", "whatsapp video", "viber images", "telegram",
              "bluetooth", "jpg", "jpeg", "png", "misc", "temp", "unsorted", "to sort", "разобрать", "_test_",
              "test", "тест", "tmp", "new", "все", "all", "прочее", "other", "share", "shared", "общая",
              "общее", "public", "files", "файлы", "ftp", "media", "disk", "диск", "home", "smb", "nas", "хлам",
              "архив", "archive"})
            s.insert(QString::fromUtf8(name).normalized(QString::NormalizationForm_C));
        return s;
    }();
    return set;
}

} // namespace

// ---------------------------------------------------------------------------------------------

QString CollectionRoute::rawValue(Section section)
{
    // Folder names the layout creates: fixed texts, never looked up in the string tables.
    switch (section) {
    case Section::addresses: return QStringLiteral("Адреса");
    case Section::people: return QStringLiteral("Люди");
    case Section::other: return QStringLiteral("Прочее");
    }
    return {};
}

qsizetype CollectionRouter::givenNameCount() { return givenNames().size(); }

const QSet<QString> &CollectionRouter::givenNames()
{
    static const QSet<QString> set = [] {
        QSet<QString> s;
        const QString text = QString::fromUtf8(givenNamesText());
        for (const QString &piece : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
            const QString k = keyForm(piece);
            if (characterCount(k) >= 3)
                s.insert(k);
        }
        return s;
    }();
    return set;
}

QString CollectionRouter::keyForm(const QString &text)
{
    QString k = text.normalized(QString::NormalizationForm_C).toLower();
    k.replace(QChar(0x0451), QChar(0x0435)); // ё → е
    return k;
}

QString CollectionRouter::clean(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (const char32_t s : text.toUcs4())
        if (!isControl(s) && s != U'/')
            kept += QString::fromUcs4(&s, 1);
    kept = trimmedBy(kept, inTrimSet);
    if (kept.toUtf8().size() <= cleanBytes)
        return kept;
    QStringList chars = characters(kept);
    qsizetype bytes = kept.toUtf8().size();
    while (bytes > cleanBytes && !chars.isEmpty())
        bytes -= chars.takeLast().toUtf8().size();
    return chars.join(QString());
}

int CollectionRouter::words(const QString &text)
{
    int n = 0;
    for (const QString &run : letterRuns(text))
        if (characterCount(run) >= 2)
            ++n;
    return n;
}

bool CollectionRouter::isPerson(const QString &name)
{
    int looked = 0;
    for (const QString &run : letterRuns(name)) {
        if (characterCount(run) < 3)
            continue;
        if (givenNames().contains(keyForm(run)))
            return true;
        if (++looked == 2)
            return false;
    }
    return false;
}

QString CollectionRouter::untagged(const QString &name)
{
    QString r = clean(name);
    while (r.contains(QLatin1Char('(')) && r.endsWith(QLatin1Char(')'))) {
        const QString remainder = trimmedBy(r.left(r.lastIndexOf(QLatin1Char('('))), inBlankSet);
        if (words(remainder) < 2)
            return r;
        r = remainder;
    }
    return r.isEmpty() ? clean(name) : r;
}

bool CollectionRouter::isTechnical(const QString &token)
{
    if (token.isEmpty())
        return true;
    if (technicalWords.contains(token.toLower()))
        return true;
    const QStringList chars = characters(token);
    if (chars.size() == 2 && isUppercase(chars[0]) && isUppercase(chars[1]) && isLetter(chars[0]) &&
        isLetter(chars[1]))
        return true;
    if (chars.size() >= 2 && chars.size() <= 5 &&
        std::all_of(chars.begin(), chars.end(), [](const QString &c) { return isNumber(c); }))
        return true;
    return false;
}

QString CollectionRouter::technicalTrimmed(const QString &text)
{
    static const QString separators = QStringLiteral(" -_");
    QString t = clean(text);
    qsizetype i = 0;
    while (i < t.size() && separators.contains(t.at(i)))
        ++i;
    t = t.mid(i);
    for (;;) {
        qsizetype end = 0;
        while (end < t.size() && !separators.contains(t.at(end)))
            ++end;
        const QString token = t.left(end);
        if (token.isEmpty() || !isTechnical(token))
            break;
        while (end < t.size() && separators.contains(t.at(end)))
            ++end;
        t = t.mid(end);
    }
    QString r = trimmedOf(t, separators);
    if (isTechnical(r))
        return QString();
    if (r.startsWith(QLatin1Char('(')) && r.endsWith(QLatin1Char(')')) && r.count(QLatin1Char('(')) == 1)
        r = r.mid(1, r.size() - 2);
    return trimmedOf(r, separators);
}

std::optional<QString> CollectionRouter::leadingHost(const QString &name)
{
    const QStringList chars = characters(name);
    // An IPv4 address, written as it stands.
    QString run;
    for (const QString &c : chars) {
        if (!(isNumber(c) || c == QLatin1String(".")))
            break;
        run += c;
    }
    const QStringList parts = run.split(QLatin1Char('.'));
    const bool address = parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](const QString &p) {
        if (p.isEmpty() || p.size() > 3)
            return false;
        for (const QChar ch : p)
            if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
                return false;
        return p.toInt() < 256;
    });
    if (address)
        return run;
    // A site name ending in a known top-level label; shortened only at "-".
    QString site;
    for (const QString &c : chars) {
        if (!(isLetter(c) || isNumber(c) || c == QLatin1String(".") || c == QLatin1String("-") ||
              c == QLatin1String("_")))
            break;
        site += c;
    }
    if (site.isEmpty())
        return std::nullopt;
    const QStringList pieces = site.split(QLatin1Char('-'));
    for (qsizetype n = pieces.size(); n >= 1; --n) {
        const QString candidate = pieces.mid(0, n).join(QLatin1Char('-'));
        const QStringList labels = candidate.split(QLatin1Char('.'));
        if (labels.size() >= 2 && domains().contains(labels.back().toLower()))
            return candidate.toLower();
    }
    return std::nullopt;
}

std::optional<std::pair<QString, QString>> CollectionRouter::address(const QString &folder)
{
    QString name = folder;
    if (name.startsWith(QLatin1Char('_')))
        name.remove(0, 1);
    QStringList chars = characters(name);
    if (chars.size() > 3 && isUppercase(chars[0]) && isLetter(chars[0]) && isUppercase(chars[1]) &&
        isLetter(chars[1]) && chars[2] == QLatin1String("-")) {
        chars = chars.mid(3);
        name = chars.join(QString());
    }
    const auto host = leadingHost(name);
    if (!host)
        return std::nullopt;
    const QString rest = chars.mid(characterCount(*host)).join(QString());
    return std::pair{*host, technicalTrimmed(rest)};
}

bool CollectionRouter::isDistinctive(const QString &name)
{
    const QString k = keyForm(clean(name));
    const QStringList chars = characters(k);
    if (chars.size() <= 3 || shelves().contains(k))
        return false;
    for (const QString &prefix : placeholderPrefixes())
        if (k.startsWith(prefix))
            return false;
    static const QString plain = QStringLiteral(".- ()");
    return std::any_of(chars.begin(), chars.end(),
                       [](const QString &c) { return !isNumber(c) && !(c.size() == 1 && plain.contains(c.at(0))); });
}

CollectionRoute CollectionRouter::route(const QStringList &given, const QString &nickname)
{
    using Section = CollectionRoute::Section;
    QStringList folders;
    for (const QString &f : given)
        if (QString c = clean(f); !c.isEmpty())
            folders.append(c);
    for (qsizetype i = 0; i < folders.size(); ++i) {
        if (const auto found = address(folders[i])) {
            QStringList inner;
            if (!found->second.isEmpty())
                inner.append(found->second);
            inner += folders.mid(i + 1);
            return {Section::addresses, found->first, inner};
        }
    }
    for (qsizetype i = folders.size() - 1; i >= 0; --i)
        if (isPerson(folders[i]) && words(folders[i]) >= 2)
            return {Section::people, untagged(folders[i]), folders.mid(i + 1)};
    for (qsizetype i = 0; i < folders.size(); ++i)
        if (isDistinctive(folders[i]))
            return {Section::other, untagged(folders[i]), folders.mid(i + 1)};
    QString collection = clean(nickname);
    if (collection.isEmpty())
        collection = QStringLiteral("Без имени"); // a fixed folder name, as the section names
    return {Section::other, collection, folders};
}
