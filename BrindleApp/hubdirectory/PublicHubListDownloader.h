#pragma once
// The built-in loader of public hub lists: one GET over HTTPS with a fresh network session that
// keeps no cookies and no cache. The transfer is aborted as soon as the body passes 8 MiB.
#include "BrindleApp/hubdirectory/PublicHubListFetch.h"

#include <QList>
#include <QSslCertificate>

class PublicHubListDownloader {
public:
    static constexpr std::chrono::milliseconds timeout{30000};
    static QByteArray userAgent() { return QByteArrayLiteral("KestrixDC++ (public hub lists)"); }

    // Extra trusted roots (tests trust their own loopback server's certificate).
    explicit PublicHubListDownloader(QList<QSslCertificate> extraRoots = {}) : m_extraRoots(std::move(extraRoots)) {}

    QCoro::Task<PublicHubListFetchResult> download(QUrl url, std::shared_ptr<PublicHubListCancel> cancel) const;
    PublicHubListFetch fetch() const;

private:
    QList<QSslCertificate> m_extraRoots;
};
