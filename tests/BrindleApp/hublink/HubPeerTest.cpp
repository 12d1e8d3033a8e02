/*
 * Checks messages about peers that arrive as JSON: calls, the state of our own peer request, and
 * searches by others. Each message passes two gates. T::decode throws on a wrong shape, such as a
 * missing member or an unknown word, and validate then judges how the decoded values fit together.
 * For requests there is a third step, validateTransition, which compares the new state with the
 * previous one and with the commands sent in between. The tests start from small valid objects and
 * change one member at a time, so that a refusal points to a single rule.
 */
#include "AppLocalization/L10n.h"
#include "BrindleApp/hublink/HubIncomingSearch.h"
#include "BrindleApp/hublink/HubPeerCall.h"
#include "BrindleApp/hublink/HubPeerRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using Phase = HubPeerRequest::Phase;

// The object is written out as text and read back by HubJson, so the tests go through the same
// parser type that decode takes. A Malformed thrown by T::decode becomes nullopt; a value that
// decodes but breaks a rule is still returned, for validate to judge.
template <typename T>
std::optional<T> decode(const QJsonObject &o)
{
    const auto json = HubJson::parse(QJsonDocument(o).toJson(QJsonDocument::Compact));
    try {
        return T::decode(*json);
    } catch (const HubJson::Malformed &) {
        return std::nullopt;
    }
}

// Works on its own copy, so the shared constants stay as they are and calls can be nested to
// change several members. An existing key is replaced.
QJsonObject with(QJsonObject o, const char *key, const QJsonValue &v)
{
    o.insert(QString::fromLatin1(key), v);
    return o;
}

// Leaves the key out altogether, which is a different case from setting it to null.
QJsonObject without(QJsonObject o, const char *key)
{
    o.remove(QString::fromLatin1(key));
    return o;
}

const QJsonObject kEndpoint{{"ip", "10.0.0.5"}, {"port", 412}};
// The two smallest valid calls are opposites: a reverse call names a nick and has no endpoint, and
// a connect call has an endpoint and needs no nick.
const QJsonObject kReverse{{"seq", 1}, {"kind", "reverse"}, {"nick", "bob"}, {"endpoint", QJsonValue::Null}, {"secure", false}};
const QJsonObject kConnect{{"seq", 1}, {"kind", "connect"}, {"nick", QJsonValue::Null}, {"endpoint", kEndpoint}, {"secure", true}};

// Folds both gates into one answer, so false does not tell which of them refused. Where that
// matters, the tests call decode directly.
bool callValid(const QJsonObject &o)
{
    const auto c = decode<HubPeerCall>(o);
    return c && c->validate();
}

// The intent in its wire form, 32 lower-case hex digits. The transition test spells the same value
// as a hyphenated UUID.
const QString kIntent = QStringLiteral("0123456789abcdef0123456789abcdef");

// Has no endpoint, error or secure member. That is enough to decode in any known phase, but
// offered and failed need more before they validate.
QJsonObject request(const char *phase, qint64 remaining = 1000)
{
    return QJsonObject{{"id", kIntent}, {"nick", "bob"}, {"phase", phase}, {"remainingMs", remaining}};
}

// Only for objects known to decode, since the result is read without a check.
HubPeerRequest req(const QJsonObject &o) { return *decode<HubPeerRequest>(o); }

} // namespace

TEST(HubPeerRequest, NicknameRule)
{
    // The limit is 128 bytes of UTF-8, not characters: 64 Cyrillic letters of two bytes each just
    // fit, and 65 make 130.
    EXPECT_TRUE(HubPeerRequest::validateNickname(QString(128, u'n')));
    EXPECT_TRUE(HubPeerRequest::validateNickname(QString(64, QChar(0x44F))));
    EXPECT_TRUE(HubPeerRequest::validateNickname(QString::fromUtf8("Ваня")));
    // Blanks are refused in their Unicode forms as well: U+00A0, U+2028 and U+3000 count like an
    // ordinary space.
    const QString bad[] = {QString(129, u'n'), QString(65, QChar(0x44F)), "", "a b", QString("a") + QChar(0xA0),
                           "a\tb", "a$", "a|", "a<", "a>", QString("a") + QChar(0x2028), QString("a") + QChar(0x3000)};
    for (const QString &n : bad) {
        const auto r = HubPeerRequest::validateNickname(n);
        ASSERT_FALSE(r) << n.toStdString();
        // Every refusal carries the same localized text, whichever rule was broken.
        EXPECT_EQ(r.error(), HubError::rejected(L10n::tr(ru("Некорректный ник источника."))));
    }
}

TEST(HubPeerCall, Checks)
{
    // 7 + 121 = 128 characters, the longest keyprint accepted in a call.
    const QString kp128 = QStringLiteral("SHA256/") + QString(121, u'A');
    struct Case {
        const char *what;
        QJsonObject json;
        bool ok;
    };
    // Beyond the two shapes of call, seq starts at 1 and a token holds at most 64 ASCII characters
    // without blanks. In the CR LF row, 63 letters and the pair pass as 64, although the string
    // has 65 units. A keyprint needs the SHA256/ prefix, but here, unlike in
    // HubKeyprint::fromText, a text longer than 59 characters is accepted.
    const Case cases[] = {
        {"reverse with nick", kReverse, true},
        {"reverse with endpoint", with(kReverse, "endpoint", kEndpoint), false},
        {"reverse secure", with(kReverse, "secure", true), false},
        {"reverse without nick", with(kReverse, "nick", QJsonValue::Null), false},
        {"connect without nick", kConnect, true},
        {"connect without endpoint", with(kConnect, "endpoint", QJsonValue::Null), false},
        {"seq 0", with(kReverse, "seq", 0), false},
        {"token 64", with(kReverse, "token", QString(64, u't')), true},
        {"token 65", with(kReverse, "token", QString(65, u't')), false},
        {"token CR LF counts once", with(kReverse, "token", QString(63, u't') + "\r\n"), true},
        {"token blank", with(kReverse, "token", "a b"), false},
        {"token non-ASCII", with(kReverse, "token", QString::fromUtf8("я")), false},
        {"cid valid", with(kReverse, "cid", QString(39, u'A')), true},
        {"cid 38", with(kReverse, "cid", QString(38, u'A')), false},
        {"keyprint 128", with(kReverse, "keyprint", kp128), true},
        {"keyprint 129", with(kReverse, "keyprint", kp128 + "A"), false},
        {"keyprint no prefix", with(kReverse, "keyprint", "MD5/AAAA"), false},
        {"nick with blank", with(kReverse, "nick", "a b"), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(callValid(c.json), c.ok) << c.what;
    // An endpoint the endpoint type refuses fails the decoding itself.
    EXPECT_FALSE(decode<HubPeerCall>(with(kConnect, "endpoint", QJsonObject{{"ip", "010.0.0.5"}, {"port", 1}})));
    EXPECT_FALSE(decode<HubPeerCall>(with(kConnect, "endpoint", QJsonObject{{"ip", "10.0.0.5"}, {"port", 0}})));
    EXPECT_FALSE(decode<HubPeerCall>(with(kConnect, "endpoint", QJsonObject{{"ip", "224.0.0.5"}, {"port", 1}})));
    // The kind is matched with its exact case, and seq has no default, so both of these fail
    // before validate is reached.
    EXPECT_FALSE(decode<HubPeerCall>(with(kConnect, "kind", "Connect")));
    EXPECT_FALSE(decode<HubPeerCall>(without(kConnect, "seq")));
    // A missing secure member is not an error and reads as false.
    const auto absentSecure = decode<HubPeerCall>(without(kReverse, "secure"));
    ASSERT_TRUE(absentSecure);
    EXPECT_FALSE(absentSecure->secure);
}

TEST(HubPeerCalls, Window)
{
    // Builds a list of reverse calls that differ only in seq. A failed decode and a failed
    // validate both count as false.
    const auto calls = [](std::initializer_list<int> seqs, qint64 next) {
        QJsonArray a;
        for (int s : seqs)
            a.append(with(kReverse, "seq", s));
        const auto c = decode<HubPeerCalls>(QJsonObject{{"nextSeq", next}, {"calls", a}});
        return c && c->validate();
    };
    // An empty list is valid, but nextSeq still has to be at least 1.
    EXPECT_TRUE(calls({}, 1));
    EXPECT_FALSE(calls({}, 0));
    EXPECT_TRUE(calls({1, 2, 3, 4, 5, 6, 7, 8}, 9));
    // All nine numbers are in order and below 10, so it is the count that is refused: eight calls
    // are the most.
    EXPECT_FALSE(calls({1, 2, 3, 4, 5, 6, 7, 8, 9}, 10));
    // Numbers must grow strictly and stay between 1 and nextSeq - 1. A repeat, a step back, 5 with
    // nextSeq 5, and 0 each break this.
    EXPECT_FALSE(calls({1, 1}, 5));
    EXPECT_FALSE(calls({2, 1}, 5));
    EXPECT_FALSE(calls({1, 5}, 5));
    EXPECT_FALSE(calls({0}, 5));
}

TEST(HubPeerRequest, Checks)
{
    struct Case {
        const char *what;
        QJsonObject json;
        bool ok;
    };
    // The phase decides which other members are allowed. Waiting needs time left, while expecting
    // may stand at 0, and neither may exceed 15000 ms. Offered needs an endpoint, and failed needs
    // an error of 1 to 500 bytes. A cancelled request may not carry an error, nor a waiting one be
    // secure. The cid of 39 letters B passes, so its last character is not bound to A, I, Q or Y
    // as that of a tth root is.
    const Case cases[] = {
        {"waiting", request("waiting"), true},
        {"id upper case", with(request("waiting"), "id", kIntent.toUpper()), false},
        {"remaining 15000", request("waiting", 15000), true},
        {"remaining 15001", request("waiting", 15001), false},
        {"waiting at 0", request("waiting", 0), false},
        {"expecting at 0", request("expecting", 0), true},
        {"secure while waiting", with(request("waiting"), "secure", true), false},
        {"offered without endpoint", request("offered"), false},
        {"offered with endpoint", with(with(request("offered"), "endpoint", kEndpoint), "secure", true), true},
        {"failed with empty error", with(request("failed"), "error", ""), false},
        {"failed with 500-byte error", with(request("failed"), "error", QString(500, u'e')), true},
        {"failed with 501-byte error", with(request("failed"), "error", QString(501, u'e')), false},
        {"failed without error", request("failed"), false},
        {"cancelled with error", with(request("cancelled"), "error", "x"), false},
        {"cid 39", with(request("expecting"), "cid", QString(39, u'B')), true},
        {"cid lower", with(request("expecting"), "cid", QString(39, u'b')), false},
        {"nick with $", with(request("expecting"), "nick", "a$"), false},
    };
    for (const Case &c : cases) {
        const auto r = decode<HubPeerRequest>(c.json);
        // All rows must decode, which proves that the refusals below come from validate.
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(bool(r->validate()), c.ok) << c.what;
    }
    // An unknown phase is a matter of shape and fails in decode already.
    EXPECT_FALSE(decode<HubPeerRequest>(request("pending")));
    EXPECT_TRUE(req(request("waiting")).isPending());
    // The request has no endpoint and would not validate; isPending can be asked all the same, as
    // req only decodes.
    EXPECT_FALSE(req(request("offered", 0)).isPending());
}

TEST(HubPeerRequest, Transitions)
{
    // The same 128 bits as kIntent, so that states built by request() match this id despite the
    // other spelling.
    const QUuid intent = QUuid::fromString(QStringLiteral("01234567-89AB-CDEF-0123-456789ABCDEF"));
    const QUuid other = QUuid::createUuid();
    const HubPeerRequest::Requested asked{QStringLiteral("bob"), intent};
    // Always writes endpoint and error, as null by default, and wraps the result in an optional,
    // because the table also has to express "no request".
    const auto r = [](const char *phase, qint64 ms = 1000, const QJsonValue &endpoint = QJsonValue::Null,
                      const QJsonValue &error = QJsonValue::Null) {
        return std::optional<HubPeerRequest>(req(with(with(request(phase, ms), "endpoint", endpoint), "error", error)));
    };
    const std::optional<HubPeerRequest> none;
    const std::optional<HubPeerRequest::Requested> noAsk;
    const std::optional<QUuid> noCancel;
    // next comes before previous, as in validateTransition: a row reads as the state that arrived,
    // the state known before, the request sent and the cancel sent.
    struct Case {
        const char *what;
        std::optional<HubPeerRequest> next, previous;
        std::optional<HubPeerRequest::Requested> requested;
        std::optional<QUuid> cancelled;
        bool ok;
    };
    // A request may appear only after a command, with its id and nick, in phase waiting or
    // expecting, and not under the id of the previous one. Afterwards it can't vanish, and its
    // time may fall from 1000 to 900 but not rise to 1001. Waiting may become offered, but not
    // expecting; expecting may fail, but not become offered. An offer keeps its endpoint and a
    // failure its error text. An offer leaves for cancelled when a cancel names its id, and a
    // request that had failed already stays failed with the same text.
    const Case cases[] = {
        {"appears without a command", r("waiting"), none, noAsk, noCancel, false},
        {"stays absent", none, none, noAsk, noCancel, true},
        {"new request waiting", r("waiting"), none, asked, noCancel, true},
        {"new request expecting", r("expecting"), none, asked, noCancel, true},
        {"new request offered", r("offered", 0, QJsonObject{{"ip", "10.0.0.5"}, {"port", 412}}), none, asked, noCancel, false},
        {"new request other id", r("waiting"), none, HubPeerRequest::Requested{"bob", other}, noCancel, false},
        {"new request other nick", r("waiting"), none, HubPeerRequest::Requested{"alice", intent}, noCancel, false},
        {"new request reusing the old id", r("waiting"), r("failed", 0, QJsonValue::Null, "x"), asked, noCancel, false},
        {"disappears", none, r("waiting"), noAsk, noCancel, false},
        {"counts down", r("waiting", 900), r("waiting", 1000), noAsk, noCancel, true},
        {"time grows", r("waiting", 1001), r("waiting", 1000), noAsk, noCancel, false},
        {"waiting to expecting", r("expecting", 900), r("waiting"), noAsk, noCancel, false},
        {"waiting to offered", r("offered", 0, QJsonObject{{"ip", "10.0.0.5"}, {"port", 1}}), r("waiting"), noAsk, noCancel, true},
        {"expecting to offered", r("offered", 0, QJsonObject{{"ip", "10.0.0.5"}, {"port", 1}}), r("expecting"), noAsk, noCancel, false},
        {"expecting to failed", r("failed", 0, QJsonValue::Null, "gone"), r("expecting"), noAsk, noCancel, true},
        {"offered to failed", r("failed", 0, QJsonValue::Null, "x"), r("offered", 0, QJsonObject{{"ip", "10.0.0.5"}, {"port", 1}}), noAsk, noCancel, false},
        {"offered to cancelled on cancel", r("cancelled", 0), r("offered", 0, QJsonObject{{"ip", "10.0.0.5"}, {"port", 1}}), noAsk, intent, true},
        {"offered stays with other endpoint", r("offered", 0, QJsonObject{{"ip", "10.0.0.6"}, {"port", 1}}), r("offered", 0, QJsonObject{{"ip", "10.0.0.5"}, {"port", 1}}), noAsk, noCancel, false},
        {"failed to failed with other error", r("failed", 0, QJsonValue::Null, "b"), r("failed", 0, QJsonValue::Null, "a"), noAsk, noCancel, false},
        {"failed stays failed on cancel", r("failed", 0, QJsonValue::Null, "a"), r("failed", 0, QJsonValue::Null, "a"), noAsk, intent, true},
        {"failed changes error on cancel", r("failed", 0, QJsonValue::Null, "b"), r("failed", 0, QJsonValue::Null, "a"), noAsk, intent, false},
        {"waiting to failed on cancel", r("failed", 0, QJsonValue::Null, "a"), r("waiting"), noAsk, intent, true},
        {"cancel naming another id", r("cancelled", 0), r("waiting"), noAsk, other, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bool(HubPeerRequest::validateTransition(c.next, c.previous, c.requested, c.cancelled)), c.ok) << c.what;
}

TEST(HubIncomingSearch, Checks)
{
    const QString root = QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");
    // The smallest passive search: the seeker is reached by nick, so there is no address and the
    // port is 0.
    const QJsonObject passive{{"passive", true}, {"nick", "seeker"}, {"ip", QJsonValue::Null}, {"port", 0},
                              {"sizeMode", "any"}, {"size", 0}, {"type", 1}, {"terms", QJsonArray{"a"}}, {"tth", QJsonValue::Null}};
    // An active search has an address in place of the nick. This object still has port 0 and is
    // invalid by itself; it serves as the base for the port rows, and activePort below is the
    // valid form.
    const QJsonObject active = with(with(with(passive, "passive", false), "nick", QJsonValue::Null), "ip", "10.1.2.3");
    const QJsonObject activePort = with(active, "port", 65535);
    // Type 9 is the search by root: it takes a tth and no terms, while the type 1 rows need terms
    // and no tth.
    const QJsonObject tthSearch = with(with(with(passive, "type", 9), "terms", QJsonArray{}), "tth", root);
    QJsonArray sixteen, seventeen;
    for (int i = 0; i < 16; ++i)
        sixteen.append("t");
    // The array is copied by value, so the append below leaves the first one at 16 terms.
    seventeen = sixteen;
    seventeen.append("t");
    struct Case {
        const char *what;
        QJsonObject json;
        bool ok;
    };
    // Types run from 1 to 10. There may be 16 terms at most, each of 1 to 512 characters in these
    // ASCII rows. The legacy member is either absent or true; an explicit false is refused. Sizes
    // are given as doubles, which hold 8796093022208 and the next integer exactly, so the step
    // past 8 TiB is a real one.
    const Case cases[] = {
        {"passive", passive, true},
        {"passive with port", with(passive, "port", 1), false},
        {"passive with address", with(passive, "ip", "10.1.2.3"), false},
        {"passive without nick", with(passive, "nick", QJsonValue::Null), false},
        {"passive nick blank", with(passive, "nick", "a b"), false},
        {"passive nick |", with(passive, "nick", "a|b"), false},
        {"active 65535", activePort, true},
        {"active port 0", active, false},
        {"active port 65536", with(active, "port", 65536), false},
        {"active with nick", with(activePort, "nick", "x"), false},
        {"active leading zero", with(activePort, "ip", "10.01.2.3"), false},
        {"active multicast", with(activePort, "ip", "230.1.2.3"), false},
        {"tth", tthSearch, true},
        {"tth bad last", with(tthSearch, "tth", root.left(38) + "B"), false},
        {"tth with term", with(tthSearch, "terms", QJsonArray{"x"}), false},
        {"type 1 with tth", with(passive, "tth", root), false},
        {"type 1 no terms", with(passive, "terms", QJsonArray{}), false},
        {"type 0", with(passive, "type", 0), false},
        {"type 10", with(passive, "type", 10), true},
        {"type 11", with(passive, "type", 11), false},
        {"16 terms", with(passive, "terms", sixteen), true},
        {"17 terms", with(passive, "terms", seventeen), false},
        {"term 512", with(passive, "terms", QJsonArray{QString(512, u'x')}), true},
        {"term 513", with(passive, "terms", QJsonArray{QString(513, u'x')}), false},
        {"empty term", with(passive, "terms", QJsonArray{""}), false},
        {"legacy false", with(passive, "legacy", false), false},
        {"legacy true", with(passive, "legacy", true), true},
        {"size 8 TiB", with(passive, "size", 8796093022208.0), true},
        {"size past 8 TiB", with(passive, "size", 8796093022209.0), false},
        {"size -1", with(passive, "size", -1), false},
    };
    for (const Case &c : cases) {
        const auto s = decode<HubIncomingSearch>(c.json);
        // Even port 65536 and size -1 must get through decode, since ranges are the business of
        // validate.
        ASSERT_TRUE(s) << c.what;
        EXPECT_EQ(bool(s->validate()), c.ok) << c.what;
    }
    // An unknown size mode and a term that is not a string have no decoded form, so decode itself
    // fails.
    EXPECT_FALSE(decode<HubIncomingSearch>(with(passive, "sizeMode", "about")));
    EXPECT_FALSE(decode<HubIncomingSearch>(with(passive, "terms", QJsonArray{1})));
}

// The caller's address is a hint: whatever the helper writes there, the call itself stands,
// and only a plain IPv4 address is kept.
TEST(HubPeerCall, AddressIsKeptOnlyWhenPlain)
{
    // Token and cid are filled in so that a bad address can be seen to leave the other members
    // intact.
    const QJsonObject adcReverse = with(with(kReverse, "token", "rtok"), "cid", QString(39, u'A'));
    const struct {
        const char *what;
        QJsonObject json;
        QString kept;
    } cases[] = {
        {"plain", with(adcReverse, "address", "127.0.0.9"), "127.0.0.9"},
        {"absent", adcReverse, ""},
        {"null", with(adcReverse, "address", QJsonValue::Null), ""},
        {"empty", with(adcReverse, "address", ""), ""},
        {"leading zero", with(adcReverse, "address", "127.0.0.09"), ""},
        {"blank", with(adcReverse, "address", "127.0.0.9 "), ""},
        {"unspecified", with(adcReverse, "address", "0.0.0.0"), ""},
        {"multicast", with(adcReverse, "address", "224.0.0.5"), ""},
        {"IPv6", with(adcReverse, "address", "::1"), ""},
        {"name", with(adcReverse, "address", "hub.example"), ""},
        {"number", with(adcReverse, "address", 2130706441), ""},
        {"object", with(adcReverse, "address", kEndpoint), ""},
        {"list", with(adcReverse, "address", QJsonArray{"127.0.0.9"}), ""},
    };
    for (const auto &c : cases) {
        const auto call = decode<HubPeerCall>(c.json);
        // A wrong type must not throw here as it does for other members, or one odd address would
        // cost the whole call.
        ASSERT_TRUE(call) << c.what;
        EXPECT_TRUE(call->validate()) << c.what;
        EXPECT_EQ(call->address, c.kept) << c.what;
        // The cid is compared as well, to show that only the address was dropped.
        EXPECT_EQ(call->cid, QString(39, u'A')) << c.what;
    }
}
