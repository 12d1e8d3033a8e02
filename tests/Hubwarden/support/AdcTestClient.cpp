/*
 * Plays a second user on an ADC hub over a plain loopback socket. Login runs the handshake on the
 * caller's thread and then hands the socket to a background reader, which gathers everything the
 * hub sends until the client leaves. Both append to one text guarded by a mutex, so a test can
 * read it while data is still arriving.
 */
#include "Hubwarden/support/AdcTestClient.h"

#include "Hubwarden/support/TestNet.h"

#include "Hubwarden/AdcIdentity.h"
#include "Base32Codec/Base32Codec.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace hubtest {

AdcTestClient::~AdcTestClient()
{
    leave();
}

// A single call may take only part of the line, so the loop continues from the bytes already sent.
// MSG_NOSIGNAL turns a closed connection into a false result instead of a signal that would end
// the test process.
bool AdcTestClient::send(const std::string &line)
{
    if (m_fd < 0)
        return false;
    std::string data = line + "\n";
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(m_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool AdcTestClient::login(std::uint16_t hubPort, const std::string &nick, const std::vector<std::string> &fields,
                          int timeoutMs)
{
    m_fd = connectLoopback(hubPort);
    if (m_fd < 0 || !send("HSUP ADBASE ADTIGR"))
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string buffer;
    bool sentInf = false;
    const std::string pid = hubbrowser::AdcIdentity::randomPID();
    const std::string cid = hubbrowser::AdcIdentity::cidOf(pid);
    while (std::chrono::steady_clock::now() < end) {
        pollfd fd{m_fd, POLLIN, 0};
        // The short poll lets the loop look at the deadline about every 100 ms even when the hub
        // is silent.
        if (::poll(&fd, 1, 100) <= 0)
            continue;
        char chunk[8192];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t at;
        while ((at = buffer.find('\n')) != std::string::npos) {
            const std::string line = buffer.substr(0, at);
            buffer.erase(0, at + 1);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_received += line + "\n";
            }
            if (line.rfind("ISID ", 0) == 0 && !sentInf) {
                // For "ISID AAAB" the four characters from position 5 give "AAAB".
                m_sid = line.substr(5, 4);
                std::string inf = "BINF " + m_sid + " ID" + cid + " PD" + kestrix::Base32Codec::encode(pid) + " NI" + nick;
                for (const auto &f : fields)
                    inf += " " + f;
                if (!send(inf))
                    return false;
                sentInf = true;
            } else if (sentInf && line.rfind("BINF " + m_sid + " ", 0) == 0) {
                // The hub repeating the client's own BINF marks the end of the login. The reader
                // starts only now, so two threads never receive from the socket at once.
                m_reader = std::thread([this] { readLoop(); });
                return true;
            }
        }
    }
    return false;
}

void AdcTestClient::readLoop()
{
    while (!m_stop) {
        pollfd fd{m_fd, POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0)
            continue;
        char chunk[8192];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.append(chunk, static_cast<std::size_t>(n));
    }
}

// The reader must be joined before the socket is closed, because it still polls that descriptor.
// It notices the stop flag within about 100 ms. The destructor may call this again after an
// explicit leave, since the joinable check and the descriptor of -1 skip work already done.
void AdcTestClient::leave()
{
    m_stop = true;
    if (m_reader.joinable())
        m_reader.join();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

std::string AdcTestClient::received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

}
