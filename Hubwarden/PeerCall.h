#pragma once
// A connection call from another user that the application may answer: "connect" (dial the
// given endpoint) or "reverse" (the user asks us to offer an endpoint).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace hubbrowser {

struct PeerCall {
    std::uint64_t seq = 0;
    std::string kind; // "connect" or "reverse"
    std::string nick;
    std::string ip;
    std::uint16_t port = 0;
    bool secure = false;
    bool legacy = false;
    std::string token;
    std::string cid;
    std::string keyprint;
    // The caller's address as the hub names it: for a reverse call, where the hub told us one that
    // could be dialled; for a nameless connect call, its endpoint's address where the hub told us a
    // present user is there (it then stands as that user's, not among the addresses nobody is
    // known at). Empty otherwise.
    std::string address;

    // Bookkeeping that never reaches the reply: when the caller made this call, when a reply
    // first carried it, and since when its caller waits for a reply to carry one of its calls
    // (its first call no reply carried, kept in its place in line however often it calls).
    std::chrono::steady_clock::time_point calledAt{};
    std::optional<std::chrono::steady_clock::time_point> shownAt;
    std::chrono::steady_clock::time_point waitsFrom{};
    // How long its caller had waited when a reply first carried this call, told in the reply
    // ("waited", in ms) where its wait began with an earlier call no reply carried: the
    // application, which never read that call, counts the caller's wait from there.
    std::chrono::milliseconds waited{0};

    std::string jsonValue() const;
};

}
