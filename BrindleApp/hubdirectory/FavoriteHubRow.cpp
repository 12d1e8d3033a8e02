/*
 * Builds the hub list's rows from a gathered snapshot of favourites, open hubs and retries, then
 * narrows them by scope and search text and sorts them by name. Favourites come first, and an
 * address already covered by an earlier source gets no second row from a later one. The text
 * methods turn a row's live state into a translated title and a longer help line. The code only
 * reads the snapshot, so every call computes its rows afresh.
 */
#include "BrindleApp/hubdirectory/FavoriteHubRow.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/TrimBlanks.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hubs/HubFavoritesRepository.h"

#include <QLocale>
#include <QSet>

#include <algorithm>

namespace {
using Status = FavoriteHubRow::Status;

// Case- and accent-blind form for searching.
QString searchForm(const QString &text)
{
    QString out;
    // Decomposition splits an accented letter into its base letter and a combining mark, which the
    // loop drops: "É" becomes "E" and is then folded to "e". Compatibility forms are unified as
    // well, so the ligature "ﬁ" matches "fi".
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            out.append(c);
    }
    return out.toCaseFolded();
}
}

QString FavoriteHubScope::title() const
{
    switch (kind) {
    case Kind::group:
        // A named group shows its own name untranslated; the other scopes have fixed, translated
        // titles.
        return group;
    case Kind::all:
        return L10n::tr(ru("Все хабы"));
    case Kind::connected:
        return L10n::tr(ru("Подключённые"));
    case Kind::ungrouped:
        break;
    }
    return L10n::tr(ru("Без группы"));
}

QString FavoriteHubRow::statusTitle() const
{
    switch (status) {
    case Status::connected:
        return L10n::tr(ru("Подключён"));
    case Status::connecting:
        return L10n::tr(ru("Подключение…"));
    case Status::retrying:
        if (retryAt)
            return L10n::tr(ru("Повтор в {0}", QLocale().toString(retryAt->toLocalTime().time(), QLocale::ShortFormat)));
        return L10n::tr(ru("Ждёт повтора"));
    case Status::offline:
        // A problem outranks a redirect here and in statusHelp, so a hub with both shows the
        // error.
        if (problem)
            return L10n::tr(ru("Ошибка"));
        if (movedTo)
            return L10n::tr(ru("Переадресован"));
        return L10n::tr(ru("Отключён"));
    case Status::disabled:
        break;
    }
    return L10n::tr(ru("Выключен"));
}

QString FavoriteHubRow::statusHelp() const
{
    if (status == Status::retrying) {
        const QString detail = problem ? *problem + QStringLiteral(". ") : QString();
        // The attempt number appears from the second try on. With problem "Timeout" and attempt 3
        // the text starts with "Timeout. " followed by the attempt; with no problem and attempt 1
        // the plain status title is used.
        if (attempt >= 2)
            return L10n::tr(ru("{0}Попытка {1}.", detail, QString::number(attempt)));
        return detail.isEmpty() ? statusTitle() : detail;
    }
    if (status == Status::offline) {
        if (problem)
            return *problem;
        if (movedTo)
            return L10n::tr(ru("Переадресован на {0}", *movedTo));
    }
    return statusTitle();
}

bool FavoriteHubRow::isIn(const FavoriteHubScope &scope) const
{
    switch (scope.kind) {
    case FavoriteHubScope::Kind::all:
        return true;
    case FavoriteHubScope::Kind::connected:
        // Hubs still connecting or waiting for a retry count as connected for this scope, so a row
        // does not vanish from it when the link drops and a retry is scheduled.
        return status == Status::connected || status == Status::connecting || status == Status::retrying;
    case FavoriteHubScope::Kind::ungrouped:
        return group.isEmpty();
    case FavoriteHubScope::Kind::group:
        break;
    }
    return group == scope.group;
}

QString FavoriteHubRows::openHubName(const std::optional<QString> &hubName, const QString &host)
{
    if (!hubName || hubName->isEmpty())
        return host;
    const qsizetype cut = hubName->indexOf(QStringLiteral(" - "));
    if (cut >= 0) {
        const QStringView head = TrimBlanks::spacesAndTabs(QStringView(*hubName).left(cut));
        // "Hub - news" gives "Hub", while " - news" has nothing before the separator and keeps the
        // full name.
        if (!head.isEmpty())
            return head.toString();
    }
    return *hubName;
}

std::vector<FavoriteHubRow> FavoriteHubRows::allRows(const FavoriteHubListState &state)
{
    // The maps hold pointers into state, which must stay unchanged while the rows are built.
    QHash<QString, const FavoriteHubListState::OpenHub *> open;
    QStringList openOrder;
    for (const auto &hub : state.openHubs) {
        // Tested before the insert, so an address keeps its first position but takes its last
        // data: for A, B, A the order is A, B and A's details come from the third entry.
        if (!open.contains(hub.address))
            openOrder.append(hub.address);
        open.insert(hub.address, &hub);
    }
    QHash<QString, const FavoriteHubListState::Retry *> retries;
    for (const auto &[address, retry] : state.retries)
        retries.insert(address, &retry);
    const auto optional = [](const QHash<QString, QString> &map, const QString &key) {
        const auto it = map.constFind(key);
        return it == map.constEnd() ? std::nullopt : std::optional<QString>(*it);
    };

    std::vector<FavoriteHubRow> rows;
    QSet<QString> favorites;
    for (const HubFavorite &f : state.favorites) {
        FavoriteHubRow row;
        row.id = f.address;
        row.name = f.displayName();
        row.group = f.group;
        row.nickname = f.nickname;
        row.autoConnect = f.autoConnect;
        row.hidesShare = f.hidesShare;
        row.isFavorite = true;
        // A favourite with no recorded status counts as offline, whereas an open hub that is no
        // favourite defaults to connecting further down.
        row.status = state.statuses.value(f.address, Status::offline);
        const auto *hub = open.value(f.address);
        row.users = hub ? hub->userCount.value_or(0) : 0;
        if (const auto *retry = retries.value(f.address)) {
            row.retryAt = retry->due;
            row.attempt = retry->attempt;
        }
        row.problem = optional(state.problems, f.address);
        row.movedTo = optional(state.redirectedTo, f.address);
        favorites.insert(f.address);
        rows.push_back(std::move(row));
    }
    for (const QString &address : openOrder) {
        if (favorites.contains(address))
            continue;
        const auto *hub = open.value(address);
        FavoriteHubRow row;
        row.id = address;
        row.name = openHubName(hub->hubName, hub->host);
        row.nickname = hub->nickname;
        row.status = state.statuses.value(address, Status::connecting);
        row.users = hub->userCount.value_or(0);
        rows.push_back(std::move(row));
    }
    // Only addresses with neither a favourite nor an open hub get a row here; for a favourite the
    // retry was already merged into its row above.
    for (const auto &[address, retry] : state.retries) {
        if (favorites.contains(address) || open.contains(address))
            continue;
        FavoriteHubRow row;
        row.id = address;
        const auto parsed = HubAddress::validating(address);
        // An address that does not parse is shown whole as the name, so the row is never dropped.
        row.name = parsed ? parsed->host() : address;
        row.status = Status::retrying;
        row.retryAt = retry.due;
        row.attempt = retry.attempt;
        row.problem = optional(state.problems, address);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<QString> FavoriteHubRows::requestFailure(const FavoriteHubListState &state)
{
    // Any recorded status, even offline, suppresses the message, as does a waiting retry below.
    if (!state.requested || state.statuses.contains(*state.requested))
        return std::nullopt;
    for (const auto &[address, retry] : state.retries)
        if (address == *state.requested)
            return std::nullopt;
    const auto problem = state.problems.constFind(*state.requested);
    if (problem == state.problems.constEnd())
        return std::nullopt;
    // The address stands in as the name unless a favourite supplies a better one.
    QString name = *state.requested;
    for (const HubFavorite &f : state.favorites)
        if (f.address == *state.requested) {
            name = f.displayName();
            break;
        }
    return name + QStringLiteral(": ") + *problem;
}

bool FavoriteHubRows::matches(const FavoriteHubRow &row, const FavoriteHubScope &scope, const QString &filter)
{
    if (!row.isIn(scope))
        return false;
    if (filter.isEmpty())
        return true;
    // The query and the fields go through the same folding, so "cafe" finds "Café". One matching
    // field is enough, and the address in id is searched too.
    const QString query = searchForm(filter);
    for (const QString *field : {&row.name, &row.id, &row.group, &row.nickname}) {
        if (searchForm(*field).contains(query))
            return true;
    }
    return false;
}

std::vector<FavoriteHubRow> FavoriteHubRows::rows(const FavoriteHubListState &state, const FavoriteHubScope &scope,
                                                  const QString &filter)
{
    std::vector<FavoriteHubRow> out;
    // The temporary list lives until the loop ends and belongs to this call alone, so its rows can
    // be moved out.
    for (FavoriteHubRow &row : allRows(state)) {
        if (matches(row, scope, filter))
            out.push_back(std::move(row));
    }
    // Stability matters for equal names: they keep the order of allRows, so a favourite stays
    // ahead of an open hub of the same name, and that one ahead of a waiting retry.
    std::stable_sort(out.begin(), out.end(), [](const FavoriteHubRow &a, const FavoriteHubRow &b) {
        return HubFavoritesRepository::standardCompare(a.name, b.name) < 0;
    });
    return out;
}
