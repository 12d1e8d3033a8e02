/*
 * Narrows the favourites by folded search words and carries the table's selection, activation and
 * removal over to the connection draft. Rows are known by address: a lookup in the list passed in
 * turns an address back into a favourite, which the draft then takes over. Removal goes to the
 * store first, and its result decides whether the draft loses its selection or gains an error.
 */
#include "BrindleApp/hubwindow/HubFavoritesFilter.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/TextFolding.h"
#include "BrindleApp/hubwindow/HubConnectionDraft.h"

#include <QLocale>
#include <QRegularExpression>

namespace HubFavoritesFilter {
std::vector<HubFavorite> favorites(const std::vector<HubFavorite> &all, const QString &query)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QStringList terms = query.split(blanks, Qt::SkipEmptyParts);
    if (terms.isEmpty())
        return all;
    // The terms and the text go through the same folding; otherwise the plain substring test below
    // would miss matches.
    for (QString &t : terms)
        t = TextFolding::fold(t);
    std::vector<HubFavorite> out;
    for (const HubFavorite &f : all) {
        // The blanks keep the fields apart: a name ending in "ab" and an address starting with
        // "cd" do not match the term "bc".
        const QString text = TextFolding::fold(f.name + QLatin1Char(' ') + f.address + QLatin1Char(' ') + f.group);
        if (std::all_of(terms.cbegin(), terms.cend(), [&](const QString &t) { return text.contains(t); }))
            out.push_back(f);
    }
    return out;
}

QString count(qsizetype shown, qsizetype total)
{
    const QLocale locale;
    if (shown == total)
        return locale.toString(total);
    return L10n::tr(ru("{0} из {1}", locale.toString(shown), locale.toString(total)));
}
}

namespace HubConnectionFavorites {
namespace {
// The first exact match wins. The pointer leads into the caller's vector and is good only while
// that vector is unchanged.
const HubFavorite *find(const std::vector<HubFavorite> &all, const QString &address)
{
    for (const HubFavorite &f : all)
        if (f.address == address)
            return &f;
    return nullptr;
}
}

void selected(HubConnectionDraft &draft, const std::optional<QString> &address, const std::vector<HubFavorite> &all)
{
    if (!address)
        return;
    if (const HubFavorite *f = find(all, *address))
        draft.selectFavorite(*f);
}

bool activated(HubConnectionDraft &draft, const QSet<QString> &addresses, const std::vector<HubFavorite> &all)
{
    // Tested before the element is read, since an empty set has none.
    if (addresses.size() != 1)
        return false;
    const HubFavorite *f = find(all, *addresses.cbegin());
    if (!f)
        return false;
    draft.choose(*f);
    return true;
}

bool canRemove(const QSet<QString> &addresses) { return addresses.size() == 1; }

void remove(HubConnectionDraft &draft, HubBrowserStore &store, const QString &address)
{
    const auto removed = store.removeFavorite(address);
    if (removed)
        draft.setSelectedFavorite(std::nullopt);
    else
        draft.setError(removed.error());
}
}
