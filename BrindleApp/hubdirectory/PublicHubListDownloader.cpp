#include "BrindleApp/hubdirectory/PublicHubListDownloader.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hubdirectory/PublicHubListError.h"
#include "BrindleApp/hubdirectory/PublicHubListParser.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>

namespace {
PublicHubListFetchResult failed(QString text, bool cancelled = false) { return {std::nullopt, {std::move(text), cancelled}}; }
}

PublicHubListFetch PublicHubListDownloader::fetch() const
{
    const PublicHubListDownloader self = *this;
    return [self](QUrl url, std::shared_ptr<PublicHubListCancel> cancel) { return self.download(std::move(url), std::move(cancel)); };
}

QCoro::Task<PublicHubListFetchResult> PublicHubListDownloader::download(QUrl url,
                                                                       std::shared_ptr<PublicHubListCancel> cancel) const
{
    if (cancel && cancel->cancelled)
        co_return failed(QString(), true);
    // A session of our own for each list: nothing read from or written to shared caches or cookies.
    // Released with deleteLater: the end of this coroutine can run inside one of the reply's own
    // signals (an abort finishes the reply at once), where deleting it would pull the floor away.
    struct Later {
        void operator()(QObject *o) const { o->deleteLater(); }
    };
    std::unique_ptr<QNetworkAccessManager, Later> manager(new QNetworkAccessManager);
    manager->setCookieJar(nullptr);
    manager->setCache(nullptr);
    manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkRequest request(url);
    request.setTransferTimeout(int(timeout.count()));
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (!m_extraRoots.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_extraRoots);
        request.setSslConfiguration(tls);
    }
    QPointer<QNetworkReply> reply = manager->get(request);
    // The network thread reads no further ahead than this while the window's thread is busy: a
    // server pushing an endless body costs a little over the limit in memory, never more.
    reply->setReadBufferSize(qint64(1) << 20);
    bool tooLarge = false;
    QByteArray body;
    // Read as it arrives and stop the moment the body passes the limit.
    QObject::connect(reply, &QIODevice::readyRead, reply, [&body, &tooLarge, reply] {
        if (tooLarge)
            return;
        body += reply->readAll();
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (body.size() > PublicHubListParser::maximumBodyBytes || announced > PublicHubListParser::maximumBodyBytes) {
            tooLarge = true;
            body.clear();
            reply->abort();
        }
    });
    if (cancel)
        cancel->onCancel = [reply] {
            if (reply)
                reply->abort();
        };
    if (!reply->isFinished())
        co_await qCoro(reply.data(), &QNetworkReply::finished);
    if (cancel)
        cancel->onCancel = nullptr;
    if (!tooLarge)
        body += reply->readAll();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    reply->disconnect();
    reply->deleteLater();
    if (tooLarge || body.size() > PublicHubListParser::maximumBodyBytes)
        co_return failed(PublicHubListError(PublicHubListError::Kind::tooLarge).errorDescription());
    if (cancel && cancel->cancelled)
        co_return failed(QString(), true);
    if (!status.isValid()) {
        if (error != QNetworkReply::NoError)
            co_return failed(errorText);
        co_return failed(PublicHubListError::unavailable(L10n::tr(ru("нет ответа"))).errorDescription());
    }
    if (status.toInt() != 200)
        co_return failed(
            PublicHubListError::unavailable(L10n::tr(ru("код {0}", QString::number(status.toInt())))).errorDescription());
    if (error != QNetworkReply::NoError)
        co_return failed(errorText);
    co_return PublicHubListFetchResult{std::move(body), {}};
}
