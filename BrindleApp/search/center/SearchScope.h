#pragma once
// Where a multi-hub search goes: every connected hub, the connected hubs of one favourite group,
// or one hub by the canonical URL of its address.
#include <QString>

#include <QHash>

struct SearchScope {
    enum class Kind { connected, group, hub };
    Kind kind = Kind::connected;
    QString value; // the group name or the hub address; empty for connected

    static SearchScope connected() { return {}; }
    static SearchScope group(QString name) { return {Kind::group, std::move(name)}; }
    static SearchScope hub(QString address) { return {Kind::hub, std::move(address)}; }

    friend bool operator==(const SearchScope &, const SearchScope &) = default;
};

inline size_t qHash(const SearchScope &scope, size_t seed = 0)
{
    return qHashMulti(seed, int(scope.kind), scope.value);
}

// One entry of the scope menu: the scope, its title and how many connected hubs it stands for.
struct SearchScopeOption {
    SearchScope scope;
    QString title;
    int hubs = 0;
    friend bool operator==(const SearchScopeOption &, const SearchScopeOption &) = default;
};
