#pragma once
// The "links" tab of the settings window: per kind of link the application the desktop opens it
// with and a button that makes it KestrixDC++, then the notes on opening links. The state and
// texts are LinksSettingsPane's; this only shows them.
#include "BrindleApp/app/LinksSettingsPane.h"

#include <QWidget>

class ElidedLabel;
class QLabel;
class QPushButton;

class LinksSettingsPaneView : public QWidget {
    Q_OBJECT
public:
    explicit LinksSettingsPaneView(LinkHandlers handlers = LinkHandlers(), QWidget *parent = nullptr);

    LinksSettingsPane &pane() { return m_pane; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void update();

    struct Row {
        LinkHandlers::Kind kind;
        ElidedLabel *handler = nullptr;
        QPushButton *button = nullptr;
    };
    LinksSettingsPane m_pane;
    QList<Row> m_rows;
    QLabel *m_problem = nullptr;
};
