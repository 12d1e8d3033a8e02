#pragma once
// The speed tab: the upload and download speed limits with their daily schedule, how many files
// download at once, and the limits in force now.
#include "BrindleApp/uploads/TransferLimits.h"

#include <QWidget>

class DownloadQueueStore;
class QCheckBox;
class QComboBox;
class QLabel;
class SettingsIntegerField;
class SettingsNote;

class SpeedSettingsPane : public QWidget {
    Q_OBJECT
public:
    SpeedSettingsPane(TransferLimits &limits, DownloadQueueStore &queue, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct LimitRow {
        TransferLimits::Limit TransferLimits::Settings::*member;
        QCheckBox *toggle = nullptr;
        SettingsIntegerField *field = nullptr;
        QLabel *unit = nullptr;
    };
    void addLimitRow(class QVBoxLayout *column, TransferLimits::Limit TransferLimits::Settings::*member, const QString &identifier);
    void change(const std::function<void(TransferLimits::Settings &)> &edit);
    QComboBox *hourPicker(int TransferLimits::Settings::*member, const QString &identifier);
    void refresh();

    TransferLimits &m_limits;
    DownloadQueueStore &m_queue;
    QList<LimitRow> m_rows;
    QComboBox *m_files;
    QCheckBox *m_scheduled;
    QComboBox *m_start;
    QComboBox *m_end;
    SettingsNote *m_equalHours;
    QLabel *m_now;
};
