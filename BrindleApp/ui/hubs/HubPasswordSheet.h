#pragma once
// The sheet that asks for the password a hub demands at login. The typed password lives only in
// the sheet's field and reaches the window's action as an argument; it is emptied after a
// successful hand-over and whenever the sheet goes away.
#include "BrindleApp/hublink/HubScheme.h"
#include "BrindleApp/platform/Result.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class HubPasswordSheet : public QDialog {
    Q_OBJECT
public:
    using Submit = std::function<Result<Unit, QString>(const QString &password, bool remember)>;

    // `secure`: the connection runs inside TLS.
    HubPasswordSheet(const QString &hub, HubScheme scheme, bool secure, bool canRemember, Submit submit, QWidget *parent = nullptr);
    ~HubPasswordSheet() override;

    // How the password reaches the hub: NMDC sends it as typed, ADC only a proof made from it.
    static QString transportNote(HubScheme scheme, bool secure);
    // Why the user is asked although a password is remembered, shown above the field.
    void setReason(const QString &text);

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;

private:
    void submit();

    Submit m_submit;
    bool m_canRemember;
    QLineEdit *m_password;
    QCheckBox *m_remember = nullptr;
    QLabel *m_reason;
    QLabel *m_error;
    QPushButton *m_continue;
};
