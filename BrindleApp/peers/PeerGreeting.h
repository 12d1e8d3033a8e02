#pragma once
// The first bytes an inbound peer sends, read into a bounded buffer and sorted into one of three
// kinds: a TLS client hello, an NMDC "$MyNick", or an ADC "CSUP ... ADBASE". Socket-free, so the
// inbox drives it from its sockets and the fuzzer from raw bytes.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

class PeerGreeting {
public:
    static constexpr qsizetype bufferLimit = 512;
    static constexpr qsizetype nicknameLimit = 128;

    struct Outcome {
        enum class Kind { hello, adc, tls };
        Kind kind;
        QByteArray prefix;             // every byte read
        QByteArray nickname;           // hello only
        std::optional<QString> token;  // adc only: the "TO" of its CINF, absent when missing or empty
        bool greeted = false;          // adc only: our own greeting already went out
        bool operator==(const Outcome &) const = default;
    };

    // What the reader should do after the latest bytes.
    struct Step {
        enum class Kind { readMore, finished, closed };
        Kind kind = Kind::readMore;
        std::optional<Outcome> outcome; // with `finished`
        QByteArray send;                // our ADC greeting, to go out once before anything else
    };

    PeerGreeting(bool detectsTLS, std::optional<QByteArray> adcGreeting)
        : m_detectsTLS(detectsTLS), m_adcGreeting(std::move(adcGreeting))
    {
    }

    // Feeds the next bytes; `ended` when the peer closed its side or the read failed.
    Step consume(QByteArrayView bytes, bool ended = false);
    qsizetype room() const { return bufferLimit - m_buffer.size(); }

    static bool speaksADC(QByteArrayView line);
    static std::optional<QByteArray> nickname(QByteArrayView bytes);

private:
    Step wait(bool ended) const;

    bool m_detectsTLS;
    std::optional<QByteArray> m_adcGreeting;
    bool m_greetedADC = false;
    QByteArray m_buffer;
};

// Our side of an ADC peer greeting, and the token and client id a peer gives in its "CINF"
// (empty when its "CINF" names none; none before a "CINF").
class AdcDoor {
public:
    static std::optional<QByteArray> greeting(const QString &ownCID);
    static std::optional<QString> token(QByteArrayView bytes);
    static std::optional<QString> client(QByteArrayView bytes);
};
