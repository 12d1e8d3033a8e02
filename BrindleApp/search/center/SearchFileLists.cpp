#include "BrindleApp/search/center/SearchFileLists.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hublink/HubScheme.h"
#include "BrindleApp/hublink/HubTextEncoding.h"

namespace {
using Outcome = Result<DCFileList, HubError>;

HubError noSettings()
{
    return HubError::rejected(
        L10n::tr(ru("Настройки подключения к этому хабу не найдены. Подключитесь к нему в разделе «Хабы».")));
}
} // namespace

QCoro::Task<Result<DCFileList, HubError>> SearchFileLists::fileListFromSearch(const Port &port,
                                                                              RemoteFileListSource source,
                                                                              QUrl cacheFolder, std::stop_token stop)
{
    HubState state = port.hubState(source.address);
    if (state == HubState::connected) {
        auto downloaded = co_await port.download(source);
        co_return downloaded;
    }

    auto cached = co_await port.cachedList(source, cacheFolder);
    if (stop.stop_requested())
        co_return Outcome::failure(HubError(HubError::Kind::stopped));
    if (cached) {
        Outcome found(std::move(*cached));
        co_return found;
    }

    state = port.hubState(source.address);
    if (state == HubState::none || state == HubState::canConnect) {
        const auto settings = port.settings(source.address);
        if (!settings)
            co_return Outcome::failure(noSettings());
        const auto encoding = hubTextEncodingFromRawValue(settings->encoding);
        if (!encoding)
            co_return Outcome::failure(noSettings());
        auto address = HubAddress::validating(source.address);
        if (!address.ok())
            co_return Outcome::failure(address.error());
        const QString canonical = address->canonicalURL();
        if (port.isDisabled(canonical))
            co_return Outcome::failure(HubError::rejected(L10n::tr(ru("Хаб отключён. Включите его в списке хабов."))));
        port.clearTrouble(canonical);
        // The registry fills in a password saved for this address and nickname.
        const HubConnectionConfiguration configuration(*address, settings->nickname, QString(),
                                                       isADC(address->scheme()) ? HubTextEncoding::utf8 : *encoding);
        if (auto opened = port.open(configuration); !opened.ok())
            co_return Outcome::failure(opened.error());
    }

    const auto deadline = port.now() + connectionWait;
    for (;;) {
        if (port.now() >= deadline)
            co_return Outcome::failure(HubError::rejected(L10n::tr(
                ru("Не удалось подключиться к хабу за 45 секунд. Проверьте состояние подключения в разделе «Хабы»."))));
        if (stop.stop_requested())
            co_return Outcome::failure(HubError(HubError::Kind::stopped));
        if (port.hubState(source.address) == HubState::connected) {
            auto downloaded = co_await port.download(source);
            co_return downloaded;
        }
        co_await port.sleep(poll);
        if (stop.stop_requested())
            co_return Outcome::failure(HubError(HubError::Kind::stopped));
    }
}
