#pragma once
// The sheet that asks whether to trust a hub's TLS certificate: unknown (no system trust, no
// earlier confirmation) or changed (another certificate was confirmed before). It shows what the
// certificate says of itself and runs the window's trust action, which pins it and reconnects;
// a failing action leaves the sheet open with its text in red.
#include "BrindleApp/hubs/HubCertificateQuestion.h"
#include "BrindleApp/platform/Result.h"

#include <QDialog>

#include <functional>

class QLabel;

class HubCertificateSheet : public QDialog {
    Q_OBJECT
public:
    using Trust = std::function<Result<Unit, QString>()>;

    HubCertificateSheet(const QString &hub, const HubCertificateQuestion &question, Trust trust,
                        QWidget *parent = nullptr);

    static QString title(const HubCertificateQuestion &question);
    static QString explanation(const HubCertificateQuestion &question);
    // "SHA256/" and the 52 Base32 characters of the digest.
    static QString keyprintText(const HubKeyprint &keyprint);
    // "С … по …" with both dates abbreviated, or none unless both are known.
    static std::optional<QString> validity(const HubCertificate &certificate);

    const HubCertificateQuestion &question() const { return m_question; }

private:
    void trust();

    HubCertificateQuestion m_question;
    Trust m_trust;
    QLabel *m_error;
};
