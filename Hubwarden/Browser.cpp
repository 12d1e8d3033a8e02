/*
 * Runs one hub connection as a state machine driven by poll. connect opens a nonblocking socket to
 * a relay on the loopback address and queues the greeting; after that the owner polls for
 * pollEvents, passes the outcome to serveSocket and calls tick for the timers. Received bytes
 * gather in inbound and are cut into messages for receive, while outgoing lines wait in outbound
 * until the socket takes them. Failures and a requested disconnect both pass through closeSocket,
 * and phase, message and failure tell the outcome.
 */
#include "Hubwarden/Browser.h"

#include "Hubwarden/AdcIdentity.h"
#include "Hubwarden/Checks.h"
#include "Hubwarden/Invalid.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace hubbrowser {

namespace {
// One nanosecond short of 30, 120 and 60 seconds: tick compares with a strict greater-than, so on
// a nanosecond clock the limit strikes at the full second.
constexpr auto kHandshakeTimeout = std::chrono::nanoseconds(29999999999LL);
constexpr auto kPasswordTimeout = std::chrono::nanoseconds(119999999999LL);
constexpr auto kKeepAlive = std::chrono::nanoseconds(59999999999LL);
constexpr std::size_t kReadChunk = 8192;
// Bounds the work of one read, since a chunk made only of delimiters would hold 8192 messages.
// What is left stays in inbound for the next read.
constexpr int kMessagesPerTurn = 1024;
}

Browser::Browser(const StartupOptions &options)
    : profile(options.profile, options.token, options.identity), host(options.host), ip(options.ip),
      port(options.port), relayPort(options.relayPort), token(options.token), encoding(options.encoding),
      adcDialect(options.adc)
{
}

Browser::~Browser()
{
    // Freeing a string does not overwrite its memory, so the secrets are wiped explicitly.
    for (auto &secret : passwords)
        wipe(secret);
    wipe(outbound);
    wipe(ownPID);
    wipe(adcSalt);
    wipe(token);
    wipe(lastAdvert); // an ADC advert carries the private identity
    if (socketFd >= 0)
        ::close(socketFd);
}

void Browser::connect(const std::string &nickText, std::optional<std::string> password, std::optional<std::string> pid)
{
    // The checks come before the state changes, so a refused nickname, password or profile does
    // not use up the one attempt. From connectionAttempted on, a failure does.
    require(!connectionAttempted && phase == "disconnected", "Only one explicit connection is allowed per helper");
    require(validNickname(nickText, 64), "Invalid nickname");
    std::string encodedNick = encode(nickText);
    if (password)
        checkPassword(*password);
    profile.validate();

    nick = nickText;
    wireNick = std::move(encodedNick);
    if (password)
        passwords.push_back(std::move(*password));
    connectionAttempted = true;
    phase = "connecting";
    message = "Connecting to the selected hub";

    if (socketFd >= 0) {
        ::close(socketFd);
        socketFd = -1;
    }
    socketFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    require(socketFd >= 0, "Cannot create hub socket");
    const int flags = ::fcntl(socketFd, F_GETFL);
    require(flags >= 0 && ::fcntl(socketFd, F_SETFL, flags | O_NONBLOCK) == 0, "Cannot make hub socket nonblocking");
    // Writes use MSG_NOSIGNAL and SIGPIPE is ignored process-wide, so a closed relay never
    // raises the broken-pipe signal.

    queueRelayGreeting();

    if (adcDialect) {
        const bool given = pid.has_value();
        ownPID = given ? AdcIdentity::fromBase32(*pid, 24) : AdcIdentity::randomPID();
        if (pid)
            wipe(*pid);
        ownCID = AdcIdentity::cidOf(ownPID);
        // 24 bytes is the PID and 39 characters its base32 hash. On failure the socket is closed
        // before it was ever connected, and the queued greeting is wiped with it.
        if (ownPID.size() != 24 || ownCID.size() != 39) {
            wipe(ownPID);
            ownCID.clear();
            fail(given ? "The identity kept for ADC is not a valid one" : "This computer would not make an identity for the hub",
                 "transport");
            return;
        }
        enqueue("HSUP ADBASE ADTIGR\n");
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(relayPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = ::connect(socketFd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    // A nonblocking connect normally reports EINPROGRESS. connectPending then makes pollEvents ask
    // for POLLOUT, and serveSocket reads the outcome.
    if (rc == 0 || errno == EINPROGRESS) {
        connectPending = rc != 0;
        phaseStartedAt = now();
        lastReceivedAt = now();
        return;
    }
    fail("Connection to the selected hub failed", "transport");
}

void Browser::answerPassword(std::string password)
{
    // The password given to connect counts towards the three as well. Each refusal wipes the
    // argument before it throws.
    if (!(phase == "passwordRequired" && socketFd >= 0 && passwords.size() < 3)) {
        wipe(password);
        throw Invalid("Password is not currently requested");
    }
    try {
        checkPassword(password);
    } catch (...) {
        wipe(password);
        throw;
    }
    passwords.push_back(std::move(password));
    passwordSent = true;
    const std::string &given = passwords.back();
    if (adcDialect) {
        sendAdcPassword(given);
        return;
    }
    sendNmdcPassword(given);
    phase = "connecting";
    message = "Waiting for hub authentication";
    // Restarts the handshake timer, so the time spent waiting for the user does not count against
    // the hub.
    phaseStartedAt = now();
}

short Browser::pollEvents() const
{
    if (socketFd < 0)
        return 0;
    short events = POLLIN;
    // Writability is requested only when there is a use for it; an idle socket is nearly always
    // writable and would make poll return at once, again and again.
    if (connectPending || !outbound.empty())
        events |= POLLOUT;
    return events;
}

void Browser::serveSocket(short events)
{
    if (socketFd < 0)
        return;
    if (connectPending && (events & (POLLOUT | POLLERR | POLLHUP))) {
        int error = 0;
        socklen_t length = sizeof error;
        // Writability alone does not mean the connect succeeded; SO_ERROR holds its real result.
        if (::getsockopt(socketFd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            fail("Connection to the selected hub failed", "transport");
            return;
        }
        connectPending = false;
    }
    if (events & POLLIN) {
        readSocket();
        // A message or a read error may have closed the socket, and the steps below need it open.
        if (socketFd < 0)
            return;
    }
    if ((events & POLLOUT) && !connectPending && !outbound.empty())
        writeSocket();
    // While input is still readable a hangup is left alone, so the hub's last lines are read
    // first; recv then reports the end.
    if (socketFd >= 0 && (events & (POLLERR | POLLHUP | POLLNVAL)) && !(events & POLLIN)) {
        if (!adcDialect)
            adoptBanCandidate();
        fail("Hub connection ended", "transport");
    }
}

void Browser::readSocket()
{
    char buffer[kReadChunk];
    const ssize_t n = ::recv(socketFd, buffer, sizeof buffer, 0);
    if (n == 0) {
        if (!adcDialect)
            adoptBanCandidate();
        // A failure noted earlier says more than the plain close, so its text is used.
        if (!pendingFailureText.empty())
            endWithPendingFailure();
        else
            fail("The hub closed the connection", "transport");
        return;
    }
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        fail("Hub receive failed", "transport");
        return;
    }
    lastReceivedAt = now();
    inbound.append(buffer, static_cast<std::size_t>(n));
    if (inbound.size() > kReceiveLimit) {
        fail("Hub command exceeded the receive limit", "protocol");
        return;
    }
    const char delimiter = adcDialect ? '\n' : '|';
    std::size_t start = 0;
    // receive may close the socket, which ends the loop.
    for (int handled = 0; handled < kMessagesPerTurn && socketFd >= 0; ++handled) {
        const std::size_t end = inbound.find(delimiter, start);
        if (end == std::string::npos)
            break;
        // Copied out, because closing the socket during receive wipes inbound.
        const std::string messageBytes = inbound.substr(start, end - start);
        start = end + 1;
        receive(messageBytes);
    }
    // The handled bytes go in one erase: $A|$B|$C moves start to 3 and then 6, and $C waits for
    // more. After a close inbound was wiped, and start no longer refers to it.
    if (socketFd >= 0)
        inbound.erase(0, start);
}

void Browser::writeSocket()
{
    const ssize_t n = ::send(socketFd, outbound.data(), outbound.size(), MSG_NOSIGNAL);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        fail("Hub send failed", "transport");
        return;
    }
    // Zero the bytes that leave the queue: they may carry a password answer.
    for (ssize_t i = 0; i < n; ++i)
        outbound[static_cast<std::size_t>(i)] = '\0';
    outbound.erase(0, static_cast<std::size_t>(n));
    // The phase changes only once the last queued byte has been handed to the kernel, not when it
    // was queued.
    if (outbound.empty() && connectAfterFlush) {
        connectAfterFlush = false;
        phase = "connected";
        message = "Connected; read-only search is available";
    }
}

void Browser::queueRelayGreeting()
{
    // The relay's greeting is no hub line: it ends with a line feed in both dialects.
    const std::string greeting = "VorrenHubRelay-v1 " + token + "\n";
    require(outbound.size() + greeting.size() <= kSendLimit, "Hub outgoing command limit reached");
    // Appended directly, since enqueue would demand a | at the end in the NMDC dialect.
    outbound.append(greeting);
    trace(true, greeting);
}

void Browser::enqueue(std::string_view bytes)
{
    // Whatever is queued ends with the hub's line end, so it can never run into the line
    // queued after it.
    require(!bytes.empty() && bytes.back() == (adcDialect ? '\n' : '|'), "Hub line without its end");
    // Checked before appending, so a line is queued whole or not at all.
    require(outbound.size() + bytes.size() <= kSendLimit, "Hub outgoing command limit reached");
    outbound.append(bytes);
    trace(true, bytes);
}

void Browser::tick()
{
    const Time at = now();
    tickSearch(at);
    tickPeerRequest(at);
    sendQueuedAnswers(at);
    // fail changes the phase to error, so the phase checks that follow do not match in the same
    // tick.
    if (phase == "connecting" && phaseStartedAt && at - *phaseStartedAt > kHandshakeTimeout)
        fail("Hub handshake timed out", "transport");
    if (phase == "passwordRequired" && phaseStartedAt && at - *phaseStartedAt > kPasswordTimeout)
        fail("The hub's password was not given in time", "password");
    if (phase == "connected" && lastReceivedAt && at - *lastReceivedAt > kKeepAlive) {
        // A full send queue means the hub is not reading: a keep-alive would only be refused,
        // and the queue itself shows the connection is not idle.
        if (outbound.size() < kSendLimit)
            enqueue(adcDialect ? "\n" : "|");
        // Moved forward although nothing was received; otherwise each later tick would queue
        // another keep-alive until the hub answers.
        lastReceivedAt = at;
    }
    if (pendingActiveUntil && at >= *pendingActiveUntil) {
        pendingActiveUntil.reset();
        republishTag();
    }
    if (republishPending)
        republishTag();
    // A noted failure waits for its time here, unless the hub closes first and readSocket reports
    // it.
    if (!pendingFailureText.empty() && pendingFailureAt && at >= *pendingFailureAt)
        endWithPendingFailure();
}

void Browser::fail(const std::string &text, const std::string &kind)
{
    closeSocket();
    phase = "error";
    message = text;
    failure = kind;
    // A ban seen earlier replaces the given reason, except for password failures, which keep their
    // own text and kind.
    if (banSeen && kind != "password") {
        failure = "banned";
        message = banText.empty() ? "The hub banned this client" : banText;
    }
}

void Browser::endWithPendingFailure()
{
    // Copied because fail takes references and the member is cleared first. An empty text means
    // that no failure is pending, so it is not reported twice.
    const std::string text = pendingFailureText;
    const std::string kind = pendingFailureKind;
    pendingFailureText.clear();
    fail(text, kind);
}

// Drops everything tied to this connection but leaves phase and message to the caller. With no
// socket open it only resets the state.
void Browser::closeSocket()
{
    if (socketFd >= 0)
        ::close(socketFd);
    socketFd = -1;
    connectPending = false;
    connectAfterFlush = false;
    resetSearchConnection();
    wipe(inbound);
    wipe(outbound);
    resetCallerLine();
    incomingSearches.clear();
    clearDirectory();
    legacyTextSeen = false;
    ownSid.clear();
    unreadableLines = 0;
    wipe(adcSalt);
    resetPeerConnection();
}

void Browser::disconnect()
{
    // connectionAttempted stays set, so connect is refused on this object even though the phase is
    // disconnected again.
    closeSocket();
    phase = "disconnected";
    message = "Disconnected by request";
}

}
