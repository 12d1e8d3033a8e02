#pragma once
// The search spy's feed over the real search responder: its recent-search log and counters as
// the sharing views read them, and its changes passed on. The application makes one next to the
// upload rendezvous and hands it to the sharing section. Main thread only.
#include "BrindleApp/ui/sharing/model/SearchSpyFeed.h"

#include <QPointer>

class ShareSearchResponder;

class ResponderSearchFeed : public SearchSpyFeed {
    Q_OBJECT
public:
    explicit ResponderSearchFeed(ShareSearchResponder &responder, QObject *parent = nullptr);

    QList<SeenSearch> seen() const override;
    SearchCounters counters() const override;
    void clearSeen() override;

private:
    QPointer<ShareSearchResponder> m_responder;
};
