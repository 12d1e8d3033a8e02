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
    // The caller's address as the hub names it, for a reverse call (a connect call has its
    // endpoint); empty when the hub named none that could be dialled.
    std::string address;

    // Its caller keeps calling: its previous call, or its last answer, came seconds before.
    bool again = false;
    // Its caller's previous call came seconds before, told in the reply: the application, which
    // may not have read that call (a stream of first calls pushed it out), still knows it keeps
    // calling; an answer in between does not count, as the caller may be one that calls back
    // each time it is answered.
    bool calledAgain = false;
    // Bookkeeping that never reaches the reply: when the caller made this call, and when a reply
    // first carried it.
    std::chrono::steady_clock::time_point calledAt{};
    std::optional<std::chrono::steady_clock::time_point> shownAt;
    // Its caller calls for the first time from an address where another caller keeps calling
    // (users behind one router): it is read as a caller that calls again, one at a time.
    bool vouched = false;
    // When its caller's wait for a reply to carry it began: its first call no reply carried yet.
    std::chrono::steady_clock::time_point waitsFrom{};

    std::string jsonValue() const;
};

}
