/*
 * Edits the criteria rows of a search form and turns the form into a request. The row edits start
 * from effectiveCriteria(), which merges the stored rows with criteria whose values are set, and
 * write the merged list back to `criteria`. Taking a row away therefore also has to reset the
 * value behind it, or the merge would bring the row back. request() reads the query, type, size
 * and free-slots fields; the row list and the text conditions have no part in it.
 */
#include "BrindleApp/search/HubSearchDraft.h"

#include "AppLocalization/L10n.h"

#include <algorithm>

namespace {
bool contains(const std::vector<HubSearchCriterion> &list, HubSearchCriterion c)
{
    return std::find(list.begin(), list.end(), c) != list.end();
}

// Lower-case letters and the digits 0, 1, 8 and 9 fail, so the caller has to upper-case the text
// first, as request() does.
bool isRoot(const QString &text)
{
    if (text.size() != 39)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('2') && c <= QLatin1Char('7'));
    });
}
} // namespace

QString rawValue(HubSearchCriterion criterion)
{
    switch (criterion) {
    case HubSearchCriterion::type: return QStringLiteral("type");
    case HubSearchCriterion::size: return QStringLiteral("size");
    case HubSearchCriterion::freeSlots: return QStringLiteral("slots");
    case HubSearchCriterion::name: return QStringLiteral("name");
    case HubSearchCriterion::path: return QStringLiteral("path");
    case HubSearchCriterion::user: return QStringLiteral("user");
    case HubSearchCriterion::hub: return QStringLiteral("hub");
    }
    return QStringLiteral("type");
}

std::optional<HubSearchCriterion> hubSearchCriterionFromRawValue(QStringView text)
{
    // The reverse lookup goes through rawValue(), so the two directions cannot drift apart. The
    // match is exact: "slots" gives freeSlots, while "freeSlots" or "Slots" gives nothing.
    for (HubSearchCriterion c : allHubSearchCriteria)
        if (text == rawValue(c))
            return c;
    return std::nullopt;
}

QString title(HubSearchCriterion criterion)
{
    switch (criterion) {
    case HubSearchCriterion::type: return L10n::tr(ru("Тип"));
    case HubSearchCriterion::size: return L10n::tr(ru("Размер"));
    case HubSearchCriterion::freeSlots: return L10n::tr(ru("Слоты"));
    case HubSearchCriterion::name: return L10n::tr(ru("Имя"));
    case HubSearchCriterion::path: return L10n::tr(ru("Путь"));
    case HubSearchCriterion::user: return L10n::tr(ru("Пользователь"));
    case HubSearchCriterion::hub: return L10n::tr(ru("Хаб"));
    }
    return {};
}

QString title(HubSearchFileType type)
{
    switch (type) {
    case HubSearchFileType::any: return L10n::tr(ru("Все типы"));
    case HubSearchFileType::images: return L10n::tr(ru("Изображения"));
    case HubSearchFileType::video: return L10n::tr(ru("Видео"));
    case HubSearchFileType::audio: return L10n::tr(ru("Аудио"));
    case HubSearchFileType::archives: return L10n::tr(ru("Архивы"));
    case HubSearchFileType::documents: return L10n::tr(ru("Документы"));
    case HubSearchFileType::directory: return L10n::tr(ru("Папки"));
    case HubSearchFileType::tth: return QStringLiteral("TTH");
    }
    return {};
}

// A value is set when it would narrow the search. The amount and unit do not count while the size
// mode is any, and a text condition of blanks alone counts as unset whatever its `excludes` flag
// says.
bool HubSearchDraft::isSet(HubSearchCriterion criterion) const
{
    switch (criterion) {
    case HubSearchCriterion::type: return type != HubSearchFileType::any;
    case HubSearchCriterion::size: return sizeMode != HubSearchSizeMode::any;
    case HubSearchCriterion::freeSlots: return onlyFree;
    case HubSearchCriterion::name:
    case HubSearchCriterion::path:
    case HubSearchCriterion::user:
    case HubSearchCriterion::hub: {
        const auto found = conditions.find(criterion);
        return found != conditions.end() && !found->second.text.trimmed().isEmpty();
    }
    }
    return false;
}

std::vector<HubSearchCriterion> HubSearchDraft::effectiveCriteria() const
{
    std::vector<HubSearchCriterion> list = criteria;
    // With `criteria` = {type}, onlyFree on and a name condition "abc", the result is {type,
    // freeSlots, name}. A placed row stays in the list even while its value is unset.
    for (HubSearchCriterion c : allHubSearchCriteria)
        if (!contains(list, c) && isSet(c))
            list.push_back(c);
    return list;
}

std::vector<HubSearchCriterion> HubSearchDraft::availableCriteria(HubSearchCriterion criterion) const
{
    const auto shown = effectiveCriteria();
    std::vector<HubSearchCriterion> list;
    // With type and size shown, the pop-up of the size row gets everything except type; its own
    // criterion must stay in, or the pop-up could not show the current choice.
    for (HubSearchCriterion c : allHubSearchCriteria)
        if (c == criterion || !contains(shown, c))
            list.push_back(c);
    return list;
}

void HubSearchDraft::addCriterion(std::optional<HubSearchCriterion> after)
{
    auto list = effectiveCriteria();
    // While the filters are hidden, the first call only reveals the rows there are. A fresh draft
    // shows its type row on the first call and gets a size row on the second.
    if (!showsFilters && !list.empty()) {
        criteria = list;
        showsFilters = true;
        return;
    }
    criteria = list;
    showsFilters = true;
    const auto next = std::find_if(allHubSearchCriteria.begin(), allHubSearchCriteria.end(),
                                   [&list](HubSearchCriterion c) { return !contains(list, c); });
    // All seven criteria already have rows; the merged list and the visible state are stored by
    // now.
    if (next == allHubSearchCriteria.end())
        return;
    // Without `after`, or when it has no row, the new row goes last. With rows {type, hub} and
    // `after` = type, the result is {type, size, hub}.
    const auto at = after ? std::find(list.begin(), list.end(), *after) : list.end();
    if (at == list.end())
        list.push_back(*next);
    else
        list.insert(at + 1, *next);
    criteria = list;
}

void HubSearchDraft::reset(HubSearchCriterion criterion)
{
    switch (criterion) {
    case HubSearchCriterion::type: type = HubSearchFileType::any; break;
    case HubSearchCriterion::size:
        // These match the member initializers, so a size that was reset compares equal to one
        // never touched.
        sizeMode = HubSearchSizeMode::any;
        amount = QStringLiteral("1");
        unit = HubSearchSizeUnit::megabytes;
        break;
    case HubSearchCriterion::freeSlots: onlyFree = false; break;
    // The text criteria keep their value in the map, so erasing the entry clears the text and the
    // `excludes` flag together.
    default: conditions.erase(criterion); break;
    }
}

void HubSearchDraft::removeCriterion(HubSearchCriterion criterion)
{
    auto list = effectiveCriteria();
    const auto at = std::find(list.begin(), list.end(), criterion);
    if (at == list.end())
        return;
    reset(criterion);
    list.erase(at);
    criteria = list;
    // With no rows left the filters are hidden; the next addCriterion() then finds an empty list
    // and adds type straight away.
    if (list.empty())
        showsFilters = false;
}

void HubSearchDraft::replaceCriterion(HubSearchCriterion old, HubSearchCriterion replacement)
{
    auto list = effectiveCriteria();
    const auto at = std::find(list.begin(), list.end(), old);
    // Refusing a replacement that already has a row keeps each criterion to one row. It also means
    // the replacement's own value is unset at this point, since a set one would be in the merged
    // list.
    if (old == replacement || at == list.end() || contains(list, replacement))
        return;
    reset(old);
    *at = replacement;
    criteria = list;
}

Result<HubSearchRequest, HubError> HubSearchDraft::request() const
{
    using R = Result<HubSearchRequest, HubError>;
    QString root = query.trimmed().toUpper();
    if (root.startsWith(QLatin1String("TTH:")))
        root = root.mid(4);
    // Under another type, such as video, the same 39 characters are searched for as ordinary text.
    if ((type == HubSearchFileType::any || type == HubSearchFileType::tth) && isRoot(root)) {
        // The type is forced to tth even when the form says any, and the request gets the
        // upper-case root without its prefix, whereas the path below passes the query as typed.
        const auto filter = HubSearchFilter::parse(HubSearchFileType::tth, sizeMode, amount, unit);
        if (!filter)
            return R::failure(filter.error());
        return HubSearchRequest::make(root, filter->type, filter->sizeMode, filter->sizeBytes, onlyFree);
    }
    const auto filter = HubSearchFilter::parse(type, sizeMode, amount, unit);
    if (!filter)
        return R::failure(filter.error());
    return HubSearchRequest::make(query, filter->type, filter->sizeMode, filter->sizeBytes, onlyFree);
}
