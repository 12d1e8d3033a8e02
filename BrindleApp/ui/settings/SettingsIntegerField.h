#pragma once
// The settings panes' entry field for whole numbers: the user edits a draft; Return or leaving the
// field commits a draft that reads as a number inside the range, anything else brings up the
// "Invalid value" alert (the setting stays, the field shows it again). Leaving the pane commits
// silently. While the field has no focus it follows outside changes of the value.
#include <QLineEdit>

#include <functional>

class QMessageBox;

class SettingsIntegerField : public QLineEdit {
    Q_OBJECT
public:
    using Getter = std::function<qint64()>;
    using Setter = std::function<void(qint64)>;
    SettingsIntegerField(const QString &title, qint64 lower, qint64 upper, bool openUpwards, Getter get, Setter set,
                         QWidget *parent = nullptr);

    // Re-reads the value (the draft follows unless the user is typing in the field).
    void refresh();
    void commit(bool reportError);
    // The alert shown for the last refused entry, while it is open.
    QMessageBox *alert() const { return m_alert; }

protected:
    void focusOutEvent(QFocusEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    qint64 m_lower;
    qint64 m_upper;
    bool m_openUpwards;
    Getter m_get;
    Setter m_set;
    QMessageBox *m_alert = nullptr;
};
