/*
 * Chooses one connection text from a chain of cases in which the first match wins, and collects
 * details for the tooltip. observed() reads the store, settles which notice applies and whether
 * the hub is named, and passes plain values to the constructor. The constructor works from those
 * values alone, so the order of its branches decides what is shown when several conditions hold at
 * once.
 */
#include "BrindleApp/hubwindow/HubBrowserStatus.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hubs/HubBrowserStore.h"

#include <QLocale>

namespace {
// Hours, minutes and seconds in the locale's own style, without a date or a zone.
QString retryTime(const QDateTime &at)
{
    // The long format carries the zone as "t"; removing it can leave a space at the end, which
    // trimmed() takes off below.
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return QLocale().toString(at.toLocalTime().time(), format.trimmed());
}
}

HubBrowserStatus::HubBrowserStatus(const std::optional<HubSnapshot> &snapshot, bool hasSession, bool isConnected,
                                   const std::optional<QString> &error, const std::optional<QDateTime> &retryAt,
                                   const std::optional<QString> &notice, const std::optional<QString> &hub)
{
    using Phase = HubSnapshot::Phase;
    const bool connected = hasSession && isConnected;
    // A session with no snapshot yet counts as connecting; an error rules it out, which also keeps
    // the spinner off.
    const bool connecting = hasSession && !isConnected && !error && (!snapshot || snapshot->phase == Phase::connecting);
    // Each phrase brings its own leading space, so an absent hub leaves no gap in the texts below.
    const QString hubPhrase = hub ? L10n::tr(ru(" к «{0}»", *hub)) : QString();
    const QString passwordPhrase = hub ? L10n::tr(ru(" для «{0}»", *hub)) : QString();
    const QString quotedHub = hub ? QStringLiteral(" «") + *hub + QStringLiteral("»") : QString();
    const std::optional<QString> message = snapshot ? std::optional(snapshot->displayMessage()) : std::nullopt;

    std::optional<QString> detail;
    if (connected) {
        if (snapshot && snapshot->userCount)
            connectionText = L10n::tr(ru("Подключён{0} · пользователей: {1}", hubPhrase, QLocale().toString(*snapshot->userCount)));
        else
            connectionText = L10n::tr(ru("Подключён{0}", hubPhrase));
        detail = message;
    } else if (retryAt && !hasSession) {
        // This case precedes the error case, so a failure awaiting a retry shows the retry time as
        // its text and the error in the tooltip. While a session exists, retryAt is ignored.
        connectionText = L10n::tr(ru("Повтор{0} в {1}", quotedHub, retryTime(*retryAt)));
        detail = error ? error : message;
    } else if (error || (snapshot && snapshot->phase == Phase::error)) {
        connectionText = L10n::tr(ru("Ошибка подключения{0}", hubPhrase));
        // The error passed in takes precedence over the snapshot's message, which serves only when
        // there is none.
        detail = error ? error : message;
    } else if (connecting) {
        connectionText = L10n::tr(ru("Подключение{0}…", hubPhrase));
        detail = message;
    } else if (hasSession && snapshot && snapshot->phase == Phase::passwordRequired) {
        connectionText = L10n::tr(ru("Нужен пароль{0}", passwordPhrase));
        detail = message;
    } else if (!snapshot) {
        connectionText = L10n::tr(ru("Нет подключения"));
    } else {
        connectionText = hub ? L10n::tr(ru("«{0}» отключён", *hub)) : L10n::tr(ru("Отключён"));
        detail = message;
    }
    QStringList help;
    if (detail && !detail->isEmpty())
        help.append(*detail);
    if (notice && !notice->isEmpty())
        help.append(*notice);
    // With neither detail nor notice the tooltip repeats the connection text instead of being
    // blank.
    connectionHelp = help.isEmpty() ? connectionText : help.join(QLatin1Char('\n'));
    showsConnectionProgress = connecting;
}

std::optional<QString> HubBrowserStatus::chatNotice(HubBrowserStore &store)
{
    if (!store.chatFilter || store.chatFilter->hidden() < 1)
        return std::nullopt;
    return L10n::tr(ru("Скрыто строк фильтрами: {0}", QLocale().toString(store.chatFilter->hidden())));
}

HubBrowserStatus HubBrowserStatus::observed(HubBrowserStore &store, bool chat)
{
    std::optional<QString> notice = chat ? chatNotice(store) : std::nullopt;
    if (!notice)
        notice = store.notice();
    std::optional<QString> hub;
    // Without a session, only a pending retry outside the chat section keeps the name, so an ended
    // connection otherwise reads "Отключён" with no hub.
    if (store.hasSession() || (!chat && store.retryAt()))
        hub = store.title();
    return HubBrowserStatus(store.snapshot(), store.hasSession(), store.isConnected(), store.error(), store.retryAt(),
                            notice, hub);
}
