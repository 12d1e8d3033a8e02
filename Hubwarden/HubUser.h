#pragma once
// One user of the hub as the directory keeps it; the nickname is the key, not a field.
#include <cstdint>
#include <string>

namespace hubbrowser {

struct HubUser {
    std::string description;
    std::string tag;
    std::string connection;
    std::string email;
    std::uint64_t share = 0;
    bool op = false;
    bool bot = false;
    bool tls = false;
    bool away = false;
    bool passive = false;
    bool legacy = false;
    // NMDC: where the hub told us the user is ("$UserIP"), a dialable IPv4 address; empty where
    // it told none. A greeting under this user's nickname from elsewhere is someone else's.
    std::string address;
    std::uint64_t revision = 0;

    bool sameAs(const HubUser &o) const
    {
        return description == o.description && tag == o.tag && connection == o.connection && email == o.email
            && share == o.share && op == o.op && bot == o.bot && tls == o.tls && away == o.away
            && passive == o.passive && legacy == o.legacy && address == o.address;
    }

    // The user entry of a users page.
    void appendJson(std::string &out, const std::string &nick) const;
};

}
