/*
 * Maps each refusal of a link to a message for the user and to a fixed name. userMessage() picks
 * the message, errorDescription() puts it through L10n, and rawValue() stays the same in every
 * language. A new error needs a case in both switches, or it is reported as a malformed link.
 */
#include "BrindleApp/links/TransferLinkError.h"

#include "AppLocalization/L10n.h"

LocalizedMessage userMessage(TransferLinkError error)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a missing case.
    switch (error) {
    case TransferLinkError::tooLong: return ru("Ссылка слишком длинная, и она не открыта.");
    case TransferLinkError::controlCharacters: return ru("В ссылке есть управляющие символы, и она не открыта.");
    case TransferLinkError::unsupportedScheme:
        // Every hub scheme we accept is named, adc and adcs included.
        return ru("Это не ссылка magnet: и не адрес хаба (dchub://, nmdc://, nmdcs://, adc://, adcs://).");
    case TransferLinkError::malformed: return ru("Ссылка повреждена: её не удалось разобрать.");
    case TransferLinkError::bitTorrent:
        return ru("Это ссылка BitTorrent. KestrixDC++ открывает ссылки Direct Connect, в которых есть TTH.");
    case TransferLinkError::noRoot: return ru("В ссылке нет TTH файла (xt=urn:tree:tiger:…), искать нечего.");
    case TransferLinkError::invalidRoot:
        return ru("TTH в ссылке записан неверно: нужно 39 знаков, латинские буквы и цифры от 2 до 7.");
    case TransferLinkError::invalidSize: return ru("Размер файла в ссылке записан неверно.");
    case TransferLinkError::invalidHubAddress:
        return ru("Адрес хаба в ссылке записан неверно. Нужны имя хаба и порт, например dchub://hub.example.org:411; "
                  "путь, пароль и IPv6 не поддерживаются.");
    }
    // Reached only by a value without a case above; it repeats the text for malformed, so the
    // caller still gets a message.
    return ru("Ссылка повреждена: её не удалось разобрать.");
}

QString errorDescription(TransferLinkError error) { return L10n::tr(userMessage(error)); }

const char *rawValue(TransferLinkError error)
{
    // The results are string literals: they live as long as the program and must not be freed.
    switch (error) {
    case TransferLinkError::tooLong: return "tooLong";
    case TransferLinkError::controlCharacters: return "controlCharacters";
    case TransferLinkError::unsupportedScheme: return "unsupportedScheme";
    case TransferLinkError::malformed: return "malformed";
    case TransferLinkError::bitTorrent: return "bitTorrent";
    case TransferLinkError::noRoot: return "noRoot";
    case TransferLinkError::invalidRoot: return "invalidRoot";
    case TransferLinkError::invalidSize: return "invalidSize";
    case TransferLinkError::invalidHubAddress: return "invalidHubAddress";
    }
    return "malformed";
}
