#pragma once
// Where a download should go: where the queue's folder layout puts it, into a folder the user
// picked from a place menu, or into a folder the user is asked for first.
#include <QHashFunctions>
#include <QUrl>

#include <variant>

struct DownloadPlace {
    struct Proposed {
        friend bool operator==(Proposed, Proposed) = default;
    };
    struct Into {
        QUrl folder;
        friend bool operator==(const Into &, const Into &) = default;
    };
    struct Ask {
        friend bool operator==(Ask, Ask) = default;
    };
    std::variant<Proposed, Into, Ask> value;

    static DownloadPlace proposed() { return {Proposed{}}; }
    static DownloadPlace into(QUrl folder) { return {Into{std::move(folder)}}; }
    static DownloadPlace ask() { return {Ask{}}; }

    friend bool operator==(const DownloadPlace &, const DownloadPlace &) = default;
};

inline size_t qHash(const DownloadPlace &place, size_t seed = 0)
{
    if (const auto *into = std::get_if<DownloadPlace::Into>(&place.value))
        return qHashMulti(seed, place.value.index(), into->folder);
    return qHashMulti(seed, place.value.index());
}
