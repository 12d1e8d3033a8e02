// The protocol trace: while the application watches, every hub message received and every text
// queued for the hub becomes one or more lines of a bounded ring. Password answers, the lock
// key and the relay greeting's token never enter it.
#include "Hubwarden/Browser.h"

#include "Hubwarden/Checks.h"
#include "Hubwarden/Invalid.h"

namespace hubbrowser {

namespace {
constexpr std::size_t kTraceKept = 400;
constexpr std::size_t kTraceTextLimit = 400;
constexpr const char *kUnsupported = "<unsupported characters>";

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

std::string withheld(std::string_view word, std::size_t bytes)
{
    return std::string(word) + " <" + std::to_string(bytes) + " bytes withheld>";
}
}

void Browser::setTrace(bool on)
{
    if (on == traceWatching)
        return;
    traceWatching = on;
    traceLines.clear();
    traceDropped = 0;
}

void Browser::trace(bool outgoing, std::string_view bytes)
{
    if (!traceWatching || bytes.empty())
        return;
    // Outgoing ADC texts end with the line delimiter; incoming messages arrive without theirs.
    // Both are recorded the same way, so a queued ADC line loses its final line feed here.
    if (outgoing && adcDialect && bytes.back() == '\n')
        bytes.remove_suffix(1);
    std::size_t start = 0;
    while (start <= bytes.size()) {
        std::size_t end = bytes.find('|', start);
        if (end == std::string_view::npos)
            end = bytes.size();
        const std::string_view piece = bytes.substr(start, end - start);
        start = end + 1;
        if (piece.empty())
            continue;
        if (traceSeq >= kMaxRevision)
            return;
        std::string text;
        if (startsWith(piece, "$MyPass "))
            text = withheld("$MyPass", piece.size() - 8);
        else if (startsWith(piece, "$Key "))
            text = withheld("$Key", piece.size() - 5);
        else if (adcDialect && outgoing && startsWith(piece, "HPAS "))
            text = withheld("HPAS", piece.size() - 5);
        else if (startsWith(piece, "VorrenHubRelay-v1"))
            text = kUnsupported; // the relay greeting carries the profile token
        else
            text = display(piece, kTraceTextLimit, kUnsupported, false, false);
        if (!token.empty() && text.find(token) != std::string::npos)
            text = kUnsupported;
        if (text.empty())
            continue;
        ++traceSeq;
        traceLines.push_back(TraceLine{traceSeq, outgoing, std::move(text)});
        while (traceLines.size() > kTraceKept) {
            traceLines.pop_front();
            ++traceDropped;
        }
    }
}

}
