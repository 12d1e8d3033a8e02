#include "BrindleApp/search/center/SearchResultFilter.h"

#include <QHash>

namespace {
const QHash<QString, QSet<int>> &extensionKinds()
{
    static const QHash<QString, QSet<int>> table = [] {
        const std::pair<int, const char *> lists[] = {
            {2, "mp3 mp2 mid wav ogg wma 669 aac aif amf ams ape dbm dmf dsm far mdl med mod mol mp1 mpa mpc mpp mtm nst "
                "okt psm ptm rmi s3m stm ult umx wow au it ra xm aiff flac midi m4a opus"},
            {3, "rar zip ace arj hqx lha sea tar tgz uc2 7z gz bz2"},
            {4, "htm html doc docx txt nfo pdf chm rtf xls xlsx ppt odt ods odf odp epub"},
            {5, "exe com msi"},
            {6, "jpg gif png eps img pct psp pic tif rle bmp pcx jpe dcx emf ico psd tga wmf xif ai ps pict jpeg tiff "
                "heic webp"},
            {7, "avi mpg mov flv asf pxp wmv ogm mkv m1v m2v mpe mps mpv ram vob mp4 rm divx mpeg mp1v mp2v mpv1 mpv2 qt "
                "rv vivo ts m4v webm m2ts"},
            {10, "iso mdf mds nrg vcd bwt ccd cdi pdi cue isz img vc4"},
        };
        QHash<QString, QSet<int>> out;
        for (const auto &[code, words] : lists) {
            for (const QString &word : QString::fromLatin1(words).split(u' ', Qt::SkipEmptyParts))
                out[word].insert(code);
        }
        return out;
    }();
    return table;
}

std::optional<int> requiredCode(HubSearchFileType kind)
{
    switch (kind) {
    case HubSearchFileType::images: return 6;
    case HubSearchFileType::video: return 7;
    case HubSearchFileType::audio: return 2;
    case HubSearchFileType::archives: return 3;
    case HubSearchFileType::documents: return 4;
    case HubSearchFileType::any:
    case HubSearchFileType::directory:
    case HubSearchFileType::tth: break;
    }
    return std::nullopt;
}

// Case and diacritics folded the same way on both sides, without a locale.
QString folded(const QString &text)
{
    bool ascii = true;
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return text.toLower();
    QString decomposed = text.normalized(QString::NormalizationForm_D);
    decomposed.removeIf([](QChar c) { return c.category() == QChar::Mark_NonSpacing; });
    return decomposed.toCaseFolded();
}
} // namespace

QSet<int> SearchResultFilter::kinds(QStringView name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0)
        return {};
    return extensionKinds().value(name.sliced(dot + 1).toString().toLower());
}

SearchResultFilter::SearchResultFilter(const HubSearchDraft &draft, const std::optional<HubSearchRequest> &request)
{
    if (draft.type != HubSearchFileType::any && draft.type != HubSearchFileType::tth &&
        !(request && request->filter.type == draft.type))
        kind = draft.type;
    if (draft.sizeMode != HubSearchSizeMode::any) {
        if (auto parsed = HubSearchFilter::parse(HubSearchFileType::any, draft.sizeMode, draft.amount, draft.unit);
            parsed.ok())
            size = *parsed;
    }
    onlyFree = draft.onlyFree;
    for (const auto &[criterion, condition] : draft.conditions) {
        if (!condition.text.trimmed().isEmpty())
            conditions.emplace(criterion, condition);
    }
}

QStringList SearchResultFilter::fields(const SearchRow &row, HubSearchCriterion criterion)
{
    switch (criterion) {
    case HubSearchCriterion::name: return {row.name};
    case HubSearchCriterion::path: return row.searchPaths;
    case HubSearchCriterion::hub: return row.searchHubs;
    case HubSearchCriterion::user: {
        if (!row.children)
            return {row.user};
        QStringList users;
        for (const SearchRow &child : *row.children)
            users.push_back(child.user);
        return users;
    }
    case HubSearchCriterion::type:
    case HubSearchCriterion::size:
    case HubSearchCriterion::freeSlots: break;
    }
    return {};
}

bool SearchResultFilter::accepts(const SearchRow &row) const
{
    if (kind) {
        if (*kind == HubSearchFileType::directory) {
            if (!row.isDirectory)
                return false;
        } else if (const auto code = requiredCode(*kind)) {
            if (row.isDirectory || !kinds(row.name).contains(*code))
                return false;
        }
    }
    if (size) {
        if (size->sizeMode == HubSearchSizeMode::atLeast && row.size < size->sizeBytes)
            return false;
        if (size->sizeMode == HubSearchSizeMode::atMost && row.size > size->sizeBytes)
            return false;
    }
    if (onlyFree && row.freeSlots < 1)
        return false;
    for (const auto &[criterion, condition] : conditions) {
        const QString needle = folded(condition.text.trimmed());
        bool found = false;
        for (const QString &field : fields(row, criterion)) {
            if (folded(field).contains(needle)) {
                found = true;
                break;
            }
        }
        if (found == condition.excludes)
            return false;
    }
    return true;
}

std::vector<SearchRow> SearchResultFilter::apply(const std::vector<SearchRow> &rows) const
{
    if (isEmpty())
        return rows;
    std::vector<SearchRow> kept;
    for (const SearchRow &row : rows) {
        if (accepts(row))
            kept.push_back(row);
    }
    return kept;
}
