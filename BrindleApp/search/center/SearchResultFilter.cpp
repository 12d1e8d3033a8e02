/*
 * Decides which search rows pass the criteria of a search draft. The constructor keeps only
 * criteria that restrict something, `accepts` requires them all to hold, with the text conditions
 * last, and `apply` keeps the passing rows in their order. Text is matched as a substring after
 * both sides go through the same folding table; `prepare` folds the needles before the rows are
 * tested. The folding table and the extension table are built on first use and shared by all
 * filters.
 */
#include "BrindleApp/search/center/SearchResultFilter.h"

#include <QHash>

#include <algorithm>

namespace {
// Maps an extension to a set of codes, so one extension may belong to several kinds. The words
// must stay in lower case, because `kinds` lowers the extension before looking it up.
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

// The numbers must agree with the codes in `extensionKinds`. The types without a code return
// nothing, and `accepts` handles `directory` before it asks here.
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

// Every UTF-16 unit mapped to its base letter, case folded; combining marks map to 0 and are
// dropped, so a precomposed letter and the same letter written with a combining accent fold
// alike. Built once: folding a row is then one table lookup per character, which keeps a
// filter change over 20,000 rows within a frame.
const std::vector<char16_t> &foldTable()
{
    static const std::vector<char16_t> table = [] {
        std::vector<char16_t> out(0x10000);
        // The counter is wider than 16 bits because a `char16_t` would wrap to 0 before reaching
        // 0x10000 and the loop would not end.
        for (char32_t c = 0; c < 0x10000; ++c) {
            const QChar ch(static_cast<char16_t>(c));
            // Surrogates map to themselves, so characters beyond U+FFFF stay intact as pairs but
            // are compared without case folding.
            if (ch.isSurrogate()) {
                out[c] = char16_t(c);
                continue;
            }
            if (ch.category() == QChar::Mark_NonSpacing) {
                out[c] = 0;
                continue;
            }
            char16_t base = char16_t(c);
            // Hangul syllables decompose into their jamo; they stay whole.
            const bool hangul = c >= 0xAC00 && c <= 0xD7A3;
            // Follows the first character of each decomposition, as that may decompose again: `й`
            // becomes `и` and `ё` becomes `е`, so a search for one finds the other. Only canonical
            // decompositions count, so `²` does not turn into `2`.
            for (int depth = 0; !hangul && depth < 4; ++depth) {
                const QString d = QChar(base).decomposition();
                if (d.isEmpty() || QChar(base).decompositionTag() != QChar::Canonical)
                    break;
                base = d.at(0).unicode();
            }
            out[c] = QChar(base).toCaseFolded().unicode();
        }
        return out;
    }();
    return table;
}

void fold(QStringView text, QString &into)
{
    const auto &table = foldTable();
    // Folding never lengthens the text, so the input size is enough room; `truncate` then removes
    // what the dropped marks left over. `text` must not be a view of `into`, which is overwritten
    // here.
    into.resize(text.size());
    QChar *out = into.data();
    qsizetype n = 0;
    for (const QChar c : text) {
        const char16_t f = table[c.unicode()];
        if (f != 0)
            out[n++] = QChar(f);
    }
    into.truncate(n);
}

QString folded(QStringView text)
{
    QString out;
    fold(text, out);
    return out;
}

// `needle` must already be folded, as `prepare` does; only the field is folded here. `buffer` is
// overwritten on each call and lets its storage be reused.
bool containsFolded(QStringView field, QStringView needle, QString &buffer)
{
    fold(field, buffer);
    return QStringView(buffer).contains(needle);
}
} // namespace

QSet<int> SearchResultFilter::kinds(QStringView name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // No dot gives -1 and a leading dot gives 0, so `.mp3` has no kind. Only the last extension
    // counts: `a.tar.gz` is looked up as `gz` and gives code 3.
    if (dot <= 0)
        return {};
    return extensionKinds().value(name.sliced(dot + 1).toString().toLower());
}

SearchResultFilter::SearchResultFilter(const HubSearchDraft &draft, const std::optional<HubSearchRequest> &request)
{
    // A type that the request already asked for is not tested again, so answers of that search are
    // not dropped for an extension missing from the table.
    if (draft.type != HubSearchFileType::any && draft.type != HubSearchFileType::tth &&
        !(request && request->filter.type == draft.type))
        kind = draft.type;
    if (draft.sizeMode != HubSearchSizeMode::any) {
        // Only the size is wanted from the parser, hence the type `any`. An amount that does not
        // parse leaves `size` unset, and sizes are then not limited.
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
        // A row with children stands for a group, so its users are those of the children.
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

struct SearchResultFilter::Prepared {
    HubSearchCriterion criterion;
    QString needle;
    bool excludes;
};

namespace {
std::vector<SearchResultFilter::Prepared> prepare(const std::map<HubSearchCriterion, HubSearchTextCondition> &conditions)
{
    std::vector<SearchResultFilter::Prepared> out;
    for (const auto &[criterion, condition] : conditions)
        out.push_back({criterion, folded(condition.text.trimmed()), condition.excludes});
    return out;
}

// Tests the same values that `fields` returns, but in place, without building lists, and stops at
// the first match. The two must be changed together.
template <typename F> bool anyField(const SearchRow &row, HubSearchCriterion criterion, F &&test)
{
    switch (criterion) {
    case HubSearchCriterion::name: return test(row.name);
    case HubSearchCriterion::path: return std::any_of(row.searchPaths.begin(), row.searchPaths.end(), test);
    case HubSearchCriterion::hub: return std::any_of(row.searchHubs.begin(), row.searchHubs.end(), test);
    case HubSearchCriterion::user:
        if (!row.children)
            return test(row.user);
        return std::any_of(row.children->begin(), row.children->end(),
                           [&](const SearchRow &child) { return test(child.user); });
    case HubSearchCriterion::type:
    case HubSearchCriterion::size:
    case HubSearchCriterion::freeSlots: break;
    }
    return false;
}
} // namespace

bool SearchResultFilter::accepts(const SearchRow &row) const
{
    // Folds the needles anew on each call; `apply` does it once for all its rows through the other
    // overload.
    return accepts(row, prepare(conditions));
}

bool SearchResultFilter::accepts(const SearchRow &row, const std::vector<Prepared> &prepared) const
{
    if (kind) {
        if (*kind == HubSearchFileType::directory) {
            if (!row.isDirectory)
                return false;
        } else if (const auto code = requiredCode(*kind)) {
            // A folder never passes for a file kind, even when its name ends in a fitting
            // extension.
            if (row.isDirectory || !kinds(row.name).contains(*code))
                return false;
        }
    }
    if (size) {
        // Both limits are inclusive: with 1000 bytes set, a row of exactly 1000 passes `atLeast`
        // and `atMost` alike.
        if (size->sizeMode == HubSearchSizeMode::atLeast && row.size < size->sizeBytes)
            return false;
        if (size->sizeMode == HubSearchSizeMode::atMost && row.size > size->sizeBytes)
            return false;
    }
    if (onlyFree && row.freeSlots < 1)
        return false;
    QString buffer;
    for (const Prepared &condition : prepared) {
        const bool found = anyField(row, condition.criterion,
                                    [&](const QString &field) { return containsFolded(field, condition.needle, buffer); });
        // Rejects a wanted text that is missing (false == false) and an excluded one that is
        // present (true == true). For a group, one child with the excluded user is enough to
        // reject the whole row.
        if (found == condition.excludes)
            return false;
    }
    return true;
}

std::vector<SearchRow> SearchResultFilter::apply(const std::vector<SearchRow> &rows) const
{
    // With nothing to filter by, the rows are copied without being tested.
    if (isEmpty())
        return rows;
    const auto prepared = prepare(conditions);
    std::vector<SearchRow> kept;
    for (const SearchRow &row : rows) {
        if (accepts(row, prepared))
            kept.push_back(row);
    }
    return kept;
}
