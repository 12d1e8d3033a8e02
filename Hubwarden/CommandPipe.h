#pragma once
// The application's command pipe: line framing, the request identifier, the grammar of every
// command word, and exactly one reply per command line (none for `datagram`).
#include <cstdint>
#include <string>

namespace hubbrowser {

class Browser;

class CommandPipe {
public:
    static constexpr std::size_t kMaxLine = 9216;
    static constexpr std::size_t kReadChunk = 2048;

    CommandPipe(Browser &browser, int replyFd) : m_browser(browser), m_replyFd(replyFd) {}
    ~CommandPipe();

    enum class Outcome { Continue, Quit };

    // Takes bytes read from standard input; handles every complete line in order. Throws
    // Invalid("Invalid or oversized command framing") on a bad byte or an over-long line.
    Outcome feed(const char *data, std::size_t size);
    // End of input: throws Invalid("Truncated command framing") when a partial line is held.
    void finish() const;
    // One complete line without its line feed.
    Outcome handleLine(const std::string &line);

    // Writes the reply and its line feed; throws Invalid("Hub reply pipe is closed").
    static void sendReply(int fd, const std::string &text);

private:
    Outcome dispatch(const std::string &line, std::uint64_t &id);

    Browser &m_browser;
    int m_replyFd;
    std::string m_line;
};

}
