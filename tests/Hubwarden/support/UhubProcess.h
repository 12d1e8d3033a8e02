#pragma once
// A real uhub ADC hub on 127.0.0.1 and a free port, with a generated configuration and a user
// database of registered nicknames; stopped and cleaned up on destruction.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace hubtest {

class UhubProcess {
public:
    struct Account {
        std::string nick;
        std::string password;
        std::string credentials = "user"; // user, op, super, admin
    };

    UhubProcess() = default;
    ~UhubProcess();
    UhubProcess(const UhubProcess &) = delete;
    UhubProcess &operator=(const UhubProcess &) = delete;

    // Extra configuration lines ("key=value") are appended to the generated file.
    bool start(const std::vector<Account> &accounts, const std::vector<std::string> &extraConfig = {});
    void stop();
    // Starts the stopped hub again with the same configuration, on the same port.
    bool resume();
    std::uint16_t port() const { return m_port; }
    std::string log() const;
    static bool available();

private:
    std::string m_dir;
    std::uint16_t m_port = 0;
    int m_pid = -1;
};

}
