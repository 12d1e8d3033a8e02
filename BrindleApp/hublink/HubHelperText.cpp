/*
 * Turns English texts from the helper into messages for the interface through one hash table keyed
 * by the exact English wording. message looks a text up and wraps an unknown one so that it shows
 * unchanged; display renders that message at once, and isKnown tells whether a translation exists.
 * redirectReason uses display to drop texts that say no more than that a redirect or a close
 * happened. The table is the state these functions share, and the first call to need it builds it.
 */
#include "BrindleApp/hublink/HubHelperText.h"

#include "AppLocalization/L10n.h"

#include <QHash>

namespace {

// Built once for the process and only read afterwards. The values stay messages, so every
// lookup follows the interface language in force when the text is shown.
const QHash<QString, LocalizedMessage> &table()
{
    // A local static is initialised once even if several threads arrive together, and the lambda
    // lets the hash be const after it has been filled.
    static const QHash<QString, LocalizedMessage> russian = [] {
        QHash<QString, LocalizedMessage> t;
        // Keys are decoded as UTF-8 into the QString form that callers pass, so a lookup needs no
        // conversion.
        const auto add = [&t](const char *english, LocalizedMessage text) {
            // insert replaces the value of a key that is already present, so if an English text
            // were listed twice the later line would win silently.
            t.insert(QString::fromUtf8(english), std::move(text));
        };
        // Status texts.
        add("Ready for an explicit connection", ru("Готов к подключению"));
        add("Connecting to the selected hub", ru("Подключение к хабу…"));
        add("Waiting for hub authentication", ru("Хаб проверяет пароль…"));
        // The entry "The hub is asking for a password" further down has the same translation, so
        // both wordings look alike on screen.
        add("The hub requires a password", ru("Хаб просит пароль"));
        // The translation says just "connected" and leaves out the remark about read-only search.
        add("Connected; read-only search is available", ru("Подключён"));
        add("Collecting search results", ru("Идёт поиск…"));
        add("Search collection finished", ru("Поиск завершён"));
        add("Disconnected by request", ru("Отключён"));
        add("Connection to the selected hub failed", ru("Не удалось подключиться к хабу"));
        // redirectReason repeats this English text as a literal to recognise it as generic, so a
        // change here has to be made there too.
        add("The hub closed the connection", ru("Хаб закрыл соединение"));
        // Three different ends of a connection share one translation. To tell a failed receive
        // from a failed send, look at the English text, since the translated one no longer shows
        // it.
        add("Hub connection ended", ru("Соединение с хабом прервалось"));
        add("Hub receive failed", ru("Соединение с хабом прервалось"));
        add("Hub send failed", ru("Соединение с хабом прервалось"));
        add("Hub handshake timed out", ru("Хаб не ответил вовремя"));
        // The apostrophe is part of the key, so a typographic one on either side would make the
        // lookup miss.
        add("The hub's password was not given in time", ru("Пароль не был введён вовремя"));
        add("The hub rejected the password", ru("Хаб не принял пароль"));
        // This wording covers both a taken and a forbidden nickname; the later entry "That
        // nickname is taken on this hub" names the first case alone.
        add("The hub rejected the nickname", ru("Хаб не принял ник: он занят или запрещён"));
        add("The hub is full", ru("Хаб переполнен"));
        // Both redirect wordings give the same translation, and both are listed in redirectReason,
        // so neither is offered to the user as a reason.
        add("The hub redirected to another address", ru("Хаб переадресует на другой адрес"));
        add("The hub moved this session to another hub", ru("Хаб переадресует на другой адрес"));
        // The translation speaks of a blocked nickname where the English text speaks of the
        // client.
        add("The hub banned this client", ru("Хаб заблокировал этот ник"));
        add("Wait for the command interval", ru("Подождите интервал между командами хаба"));
        add("A hub command may not send a handshake command", ru("Эта команда хаба подменяет рукопожатие, клиент её не отправит"));
        // The limits are written out in words in both languages. If the helper's text changes to
        // another number, the old key stops matching and the translation has to be updated along
        // with it.
        add("A hub command sends one to eight lines", ru("Команда хаба должна быть от одной до восьми строк"));
        add("Invalid command text", ru("Некорректный текст команды хаба"));
        // Breaches of the handshake order and a bad lock all read as "the hub broke the protocol".
        // The two entries about a session identity further down use the same translation.
        add("Unexpected repeated hub handshake", ru("Хаб нарушил протокол"));
        add("Unexpected hub password request", ru("Хаб нарушил протокол"));
        add("Unexpected hub login confirmation", ru("Хаб нарушил протокол"));
        add("Invalid hub lock", ru("Хаб нарушил протокол"));
        add("Hub command exceeded the receive limit", ru("Хаб прислал слишком длинную команду"));
        add("Compressed hub streams are not supported by this read-only browser", ru("Хаб сжимает поток, а это пока не поддерживается"));
        // Refusals of single commands.
        add("No such user on this hub", ru("Пользователь сейчас отсутствует на этом хабе."));
        // Most translations from here on end with a full stop, while the status texts above have
        // none. redirectReason allows for that difference when it compares.
        add("Active endpoint must be one canonical IPv4 address", ru("Адрес для активного режима должен быть одним IPv4-адресом."));
        add("Active endpoint port is out of range", ru("Порт для активного режима вне допустимого диапазона."));
        add("Between one and five results are allowed", ru("В ответе на поиск может быть от одного до пяти результатов."));
        add("Both are passive: neither can reach the other", ru("Оба пользователя в пассивном режиме: соединиться нельзя."));
        // Failing to create the socket and failing to make it nonblocking are one event for the
        // user: the connection could not be opened.
        add("Cannot create hub socket", ru("Не удалось открыть соединение с хабом."));
        add("Cannot make hub socket nonblocking", ru("Не удалось открыть соединение с хабом."));
        // The profile folder entries from here to "Unsafe hub profile" share one sentence. The
        // user learns that the session folder failed its check, and the English text keeps the
        // exact cause.
        add("Cannot inspect fresh hub profile", ru("Папка сеанса хаба не прошла проверку."));
        add("Cannot inspect hub profile parent", ru("Папка сеанса хаба не прошла проверку."));
        add("Cannot own hub profile", ru("Папка сеанса хаба не прошла проверку."));
        add("Hub profile identity changed", ru("Папка сеанса хаба не прошла проверку."));
        add("Hub profile must be fresh; reuse is not supported", ru("Папка сеанса хаба не прошла проверку."));
        add("Invalid hub profile marker", ru("Папка сеанса хаба не прошла проверку."));
        add("Invalid hub profile name", ru("Папка сеанса хаба не прошла проверку."));
        add("Invalid profile token", ru("Папка сеанса хаба не прошла проверку."));
        add("Unexpected hub profile location", ru("Папка сеанса хаба не прошла проверку."));
        add("Unsafe hub profile", ru("Папка сеанса хаба не прошла проверку."));
        // Command text, message text and general text each have their own entry about control
        // characters, so the translation can name what has to be corrected.
        add("Command text contains control characters", ru("В тексте команды хаба есть управляющие символы."));
        add("Could not write the invitation", ru("Не удалось отправить приглашение пользователю."));
        // From here to "Invalid command request ID" the texts describe the syntax of the helper's
        // own commands. A user can't act on such details, so each one becomes "the connection
        // component did not understand the command".
        add("Expected bounded lowercase hex", ru("Компонент подключения не понял команду."));
        add("Expected active ID ip port", ru("Компонент подключения не понял команду."));
        add("Expected chat ID textHex", ru("Компонент подключения не понял команду."));
        // Words such as ID and count are literal parts of the key, not placeholders. A helper text
        // with real values filled in would not match.
        add("Expected hubs ID count, or hubs ID normal registered op", ru("Компонент подключения не понял команду."));
        add("Expected limit ID kibPerSecond", ru("Компонент подключения не понял команду."));
        add("Expected listen ID port", ru("Компонент подключения не понял команду."));
        add("Expected password ID passwordHex", ru("Компонент подключения не понял команду."));
        add("Expected peer-answer ID nickHex", ru("Компонент подключения не понял команду."));
        add("Expected peer-cancel ID intent", ru("Компонент подключения не понял команду."));
        add("Expected peer-request ID intent nickHex", ru("Компонент подключения не понял команду."));
        add("Expected pm ID nickHex textHex", ru("Компонент подключения не понял команду."));
        add("Expected run ID textHex", ru("Компонент подключения не понял команду."));
        add("Expected search-interval ID milliseconds", ru("Компонент подключения не понял команду."));
        add("Expected size, free, total, root and path", ru("Компонент подключения не понял команду."));
        add("Expected tag-timing ID tagMs shareMs", ru("Компонент подключения не понял команду."));
        add("Expected trace ID 0-or-1", ru("Компонент подключения не понял команду."));
        add("Expected users ID sinceRevision skipRevision", ru("Компонент подключения не понял команду."));
        // The square brackets belong to the key as well. Adding an optional argument to the
        // helper's usage text therefore needs the same edit here.
        add("Expected connect ID nickHex passwordHex-or-dash [pidHex]", ru("Компонент подключения не понял команду."));
        add("Expected search ID type sizeMode bytes onlyFree queryHex [paged]", ru("Компонент подключения не понял команду."));
        add("Expected tls ID capable required [keyprintHex]", ru("Компонент подключения не понял команду."));
        add("Expected share ID slots bytes [files]", ru("Компонент подключения не понял команду."));
        add("Expected sr ID nickHex resultsHex [legacy]", ru("Компонент подключения не понял команду."));
        add("Unexpected commands arguments", ru("Компонент подключения не понял команду."));
        add("Unexpected disconnect arguments", ru("Компонент подключения не понял команду."));
        add("Unexpected passive arguments", ru("Компонент подключения не понял команду."));
        add("Unexpected searches arguments", ru("Компонент подключения не понял команду."));
        add("Unexpected trace-take arguments", ru("Компонент подключения не понял команду."));
        add("Unexpected trace arguments", ru("Компонент подключения не понял команду."));
        // An unknown command gets the same sentence as a known one with wrong arguments.
        add("Unsupported read-only hub command", ru("Компонент подключения не понял команду."));
        add("Invalid canonical integer", ru("Компонент подключения не понял команду."));
        add("Invalid command request ID", ru("Компонент подключения не понял команду."));
        add("Free slots cannot exceed total slots", ru("Свободных слотов не может быть больше, чем всего."));
        // The translation asks for one IPv4 address and drops "pinned" and "canonical", words that
        // mean little to a user.
        add("Hub IP must be one pinned canonical IPv4 address", ru("Адрес хаба должен быть одним IPv4-адресом."));
        add("Hub count is outside the supported range", ru("Число хабов вне допустимого диапазона."));
        add("Hub handshake is not complete", ru("Хаб ещё не завершил вход."));
        // This translation adds advice that the English text lacks: try again later.
        add("Hub outgoing command limit reached", ru("Очередь команд хабу переполнена, повторите позже."));
        add("Hub reply pipe is closed", ru("Компонент подключения не смог ответить."));
        // The same message exists with and without "The" in front. Matching is exact, so each form
        // needs its own line.
        add("Hub sent text with unsupported characters", ru("Хаб прислал текст с недопустимыми символами"));
        add("The hub sent text with unsupported characters", ru("Хаб прислал текст с недопустимыми символами"));
        add("Hub snapshot exceeded the response bound", ru("Состояние хаба не поместилось в ответ."));
        add("Hub text contains invalid encoding or controls", ru("Текст хаба в неверной кодировке или с управляющими символами."));
        add("Invalid base32", ru("Некорректная запись base32."));
        // Faulty helper arguments and a protocol mismatch are shown with the session folder
        // sentence used for the profile entries above.
        add("Invalid helper arguments", ru("Папка сеанса хаба не прошла проверку."));
        add("Invalid helper protocol", ru("Папка сеанса хаба не прошла проверку."));
        add("Duplicate helper argument", ru("Папка сеанса хаба не прошла проверку."));
        // A bad single label and a bad whole host name both read as an incorrect hub name.
        add("Invalid hub host label", ru("Некорректное имя хаба."));
        add("Invalid normalized hub host", ru("Некорректное имя хаба."));
        add("Invalid hub port or encoding", ru("Некорректный порт или кодировка хаба."));
        add("Invalid message recipient", ru("Некорректный получатель сообщения."));
        add("Invalid message text", ru("Некорректный текст сообщения."));
        // This concerns the form of the nickname; a nickname turned down by the hub has separate
        // entries, so the two cases stay distinct on screen.
        add("Invalid nickname", ru("Некорректный ник."));
        add("Invalid password text", ru("Некорректный пароль."));
        // The translation calls the peer a source, and the next entry speaks of a searching user,
        // so the reader can tell whose nickname is meant.
        add("Invalid peer nickname", ru("Некорректный ник источника."));
        add("Invalid searcher nickname", ru("Некорректный ник ищущего пользователя."));
        // Three separate texts cover a malformed, a mismatched and a reused request identity, and
        // the translations keep them apart.
        add("Invalid peer request identity", ru("Некорректный идентификатор запроса соединения."));
        add("Peer request identity does not match", ru("Идентификатор запроса соединения не совпадает."));
        add("Peer request identity was already used or limit reached", ru("Идентификатор запроса соединения уже использован или достигнут предел."));
        add("Invalid result path", ru("Некорректный путь в результате поиска."));
        add("Invalid result root", ru("Некорректный TTH в результате поиска."));
        add("Invalid search size", ru("Некорректный размер в поиске."));
        add("Invalid search text", ru("Некорректный текст поиска."));
        add("Search text is empty", ru("Текст поиска пуст."));
        add("Message text cannot be sent to this hub", ru("Этот текст нельзя отправить на этот хаб."));
        add("Message text contains control characters", ru("В сообщении есть управляющие символы, его нельзя отправить."));
        add("Only an active, sharing session answers passive searches", ru("Отвечать на пассивные поиски можно только в активном режиме с раздачей."));
        add("Only an active, sharing session can ask a peer to dial it", ru("Просить пользователя подключиться можно только в активном режиме с раздачей."));
        // The translation states the fact behind the rule: this connection component has already
        // connected to a hub.
        add("Only one explicit connection is allowed per helper", ru("Компонент подключения уже подключался к хабу."));
        add("Password is not currently requested", ru("Хаб сейчас не просит пароль."));
        add("Peer text is neither UTF-8 nor CP1251", ru("Текст пользователя ни в UTF-8, ни в CP1251."));
        add("Protocol unsupported", ru("Протокол не поддерживается."));
        add("Search generation limit reached", ru("Достигнут предел числа поисков в сеансе."));
        add("Search interval is outside the supported range", ru("Интервал поиска вне допустимого диапазона."));
        add("Share must be slots and bytes together, or neither", ru("Слоты и объём раздачи задаются вместе или не задаются."));
        add("TLS is required but is not available yet", ru("Нужен TLS, но он пока недоступен."));
        // The length and alphabet are spelled out in the translation too, so they have to follow
        // any change to the key.
        add("TTH must contain 39 uppercase base32 characters", ru("TTH должен состоять из 39 заглавных знаков base32."));
        add("Tag timing is outside the supported range", ru("Интервал объявления вне допустимого диапазона."));
        // This is a progress text, not a refusal. Its position among the refusals has no effect,
        // because the hash ignores the order of insertion.
        add("Telling the hub who we are", ru("Представляемся хабу…"));
        // The translation is more specific than the key: it names the nickname, the password and
        // the query as the texts that may not fit the encoding.
        add("Text cannot be represented by the selected hub encoding", ru("Ник, пароль или запрос нельзя передать в выбранной кодировке."));
        add("Text contains invalid UTF-8 or control characters", ru("В тексте неверный UTF-8 или управляющие символы."));
        add("That nickname is taken on this hub", ru("Этот ник на хабе уже занят"));
        add("That user has not named an identity", ru("Пользователь не сообщил свой идентификатор."));
        add("That user has not searched here", ru("Этот пользователь здесь не искал."));
        add("That user is not on this hub", ru("Пользователь сейчас отсутствует на этом хабе."));
        add("The hub asked for a password in a way this client could not read", ru("Хаб попросил пароль непонятным образом"));
        add("The hub connection ended before the source replied", ru("Соединение с хабом прервалось раньше, чем ответил источник."));
        add("The hub does not speak the base ADC protocol", ru("Хаб не поддерживает базовый протокол ADC"));
        add("The hub ended the session", ru("Хаб завершил сеанс"));
        // A second identity and an invalid one are both shown as a breach of protocol by the hub.
        add("The hub gave this session a second identity", ru("Хаб нарушил протокол"));
        add("The hub gave this session an invalid identity", ru("Хаб нарушил протокол"));
        add("The hub is asking for a password", ru("Хаб просит пароль"));
        add("The hub kept sending messages this client could not read", ru("Хаб присылает сообщения, которые клиент не может прочитать"));
        // Same translation as for "The hub rejected the password" near the top; the two English
        // wordings need one line each.
        add("The hub refused the password", ru("Хаб не принял пароль"));
        add("The hub refused this client or nickname", ru("Хаб не принял клиент или ник"));
        add("The hub refused what this client told it", ru("Хаб не принял сведения о клиенте"));
        add("The hub sent a status this client could not read", ru("Хаб прислал непонятное сообщение о состоянии"));
        add("The hub's password request could not be answered", ru("Не удалось ответить на запрос пароля хаба"));
        add("The identity kept for ADC is not a valid one", ru("Сохранённый идентификатор ADC повреждён"));
        add("This computer would not make an identity for the hub", ru("Не удалось создать идентификатор для хаба"));
        add("This client could not describe itself to the hub", ru("Клиент не смог представиться хабу"));
        // The peer and source wordings share one translation, which speaks of a user in both
        // cases.
        add("The peer does not support TLS, and TLS is required", ru("Пользователь не поддерживает TLS, а он обязателен."));
        add("The source does not support TLS, and TLS is required", ru("Пользователь не поддерживает TLS, а он обязателен."));
        add("The source offered an unencrypted connection, and TLS is required", ru("Источник предложил соединение без шифрования, а TLS обязателен."));
        // The key writes the number as a word and the translation as the digits 15, so a search
        // for one of them will not find the other.
        add("The source did not provide a reachable endpoint within fifteen seconds", ru("Источник не сообщил доступный адрес за 15 секунд."));
        add("Too many peers answered in a short time", ru("Слишком много ответов пользователей за короткое время."));
        add("Too many search results in a short time", ru("Слишком много результатов поиска за короткое время."));
        add("Unsupported search type", ru("Такой тип поиска не поддерживается."));
        add("Unsupported size mode", ru("Такое условие размера не поддерживается."));
        add("Upload limit is outside the supported range", ru("Ограничение отдачи вне допустимого диапазона."));
        // The translation promises that the user list will be loaded again, which stays true only
        // as long as the code that receives this refusal does so.
        add("User revision is not one this session issued", ru("Список пользователей устарел, он будет загружен заново."));
        add("Wait for the hub to name our address", ru("Подождите, пока хаб сообщит наш адрес."));
        add("Wait for the message interval", ru("Подождите немного перед следующим сообщением."));
        // This wait and the next one differ in what has to finish first, a connection request or a
        // search, so they keep separate texts.
        add("Wait for the peer request and cooldown", ru("Дождитесь завершения прошлого запроса соединения."));
        add("Wait for the search window and cooldown", ru("Дождитесь окончания поиска и паузы между поисками."));
        return t;
    }();
    return russian;
}

} // namespace

// An exact lookup with no trimming: a known text with a space or a full stop added counts as
// unknown.
bool HubHelperText::isKnown(const QString &helperText) { return table().contains(helperText); }

LocalizedMessage HubHelperText::message(const QString &helperText)
{
    // Both calls to table() return the same static object, so this iterator may be compared with
    // constEnd() from the second call.
    const auto it = table().constFind(helperText);
    if (it != table().constEnd())
        return *it;
    // A key of only a placeholder renders the argument untouched, whatever the tables hold.
    return LocalizedMessage(QStringLiteral("{0}"), {helperText});
}

// The result is a plain string in the language of this moment. Code that has to follow a later
// language change should keep the result of message instead.
QString HubHelperText::display(const QString &helperText) { return L10n::tr(message(helperText)); }

std::optional<QString> HubHelperText::redirectReason(const QString &text)
{
    // Trimming comes first, so a text of nothing but spaces counts as empty, and a returned reason
    // has no spaces around it.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // These literals have to equal table keys, or display would return them untranslated and the
    // translated form would slip through as a reason.
    static const char *const generic[] = {"The hub redirected to another address",
                                          "The hub moved this session to another hub", "The hub closed the connection"};
    for (const char *g : generic) {
        const QString english = QString::fromUtf8(g);
        const QString shown = display(english);
        // The text may arrive in English or already translated, with or without a final full stop.
        // With the Russian text in force, "Хаб закрыл соединение." equals shown plus a full stop
        // and gives nothing, while "Moved to a new host" matches no entry and is returned.
        if (trimmed == english || trimmed == shown || trimmed == shown + QLatin1Char('.'))
            return std::nullopt;
    }
    return trimmed;
}
