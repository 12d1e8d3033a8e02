#pragma once
// Runs one Hubwarden process with pipes on its standard input, output and error, and talks to
// it one command line at a time, as the application does.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hubtest {

class HelperDriver {
public:
    HelperDriver() = default;
    ~HelperDriver();
    HelperDriver(const HelperDriver &) = delete;
    HelperDriver &operator=(const HelperDriver &) = delete;

    // Starts `program` (default: the built Hubwarden) with exactly these arguments.
    bool start(const std::vector<std::string> &args, const std::string &program = std::string());
    // The standard argument list for a profile folder and relay port.
    static std::vector<std::string> arguments(const std::string &profile, const std::string &identity,
                                              std::uint16_t relayPort, const std::string &encoding = "utf8",
                                              const std::string &protocol = std::string());

    // Writes raw bytes to the helper's standard input.
    bool write(const std::string &bytes);
    // One reply line (without its line feed); empty on time-out or end of output.
    std::string readLine(int timeoutMs = 5000);
    // Writes `line` plus a line feed and returns the reply line.
    std::string request(const std::string &line, int timeoutMs = 5000);
    // Sends `status` until `done(reply)` holds or the time runs out; returns the last reply.
    std::string waitFor(const std::function<bool(const std::string &)> &done, int timeoutMs = 20000);
    // Next request identifier for requests built by the caller.
    std::uint64_t nextId() { return ++m_lastId; }

    void closeInput();
    // Exit code after the process ends (waits up to timeoutMs); -1 on time-out, 128+sig when
    // killed by a signal.
    int wait(int timeoutMs = 5000);
    // Everything the helper wrote to standard error (read once the process has ended).
    std::string errorOutput();
    // Bytes the helper wrote to standard output after the last line read.
    std::string pendingOutput() const { return m_outBuffer; }
    int pid() const { return m_pid; }

private:
    int m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    int m_exit = -1;
    std::string m_outBuffer;
    std::string m_errBuffer;
    std::uint64_t m_lastId = 0;
};

// Reads a top-level or nested value from a reply by a simple key path ("state.phase"): the
// raw JSON text of the value. Enough for assertions; tests that need more parse with a JSON
// library.
std::string jsonField(const std::string &json, const std::string &path);
// jsonField for a string value, quotes removed (no unescaping).
std::string jsonString(const std::string &json, const std::string &path);

}
