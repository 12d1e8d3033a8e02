#pragma once
// ncdc as the other user of the live shell tests: sharing one file under a name nothing else
// carries, and signed in at a uhub on 127.0.0.1.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/hubs/RealHubChecks.h"
#include "tests/BrindleApp/peers/interop/NcdcPeer.h"
#include "tests/BrindleApp/ui/shell/live/ConnectWindowTyping.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace shelllive {

struct SharingNcdc {
    QTemporaryDir home;
    QString session;
    interop::NcdcPeer ncdc;

    // False when the file could not be written, ncdc did not start or its list never named the file.
    bool start(const QString &url)
    {
        const QString share = home.path() + QStringLiteral("/share");
        session = home.path() + QStringLiteral("/session");
        if (!QDir().mkpath(share))
            return false;
        QFile file(share + QStringLiteral("/kestrel-needle.bin"));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QByteArray(256 * 1024, 'k'));
        file.close();
        if (!interop::startSharingFolder(ncdc, session, share, QStringLiteral("ncpeer"), {QStringLiteral("kestrel-needle.bin")}))
            return false;
        ncdc.type(QStringLiteral("/open test ") + url);
        return true;
    }
};

// The hub started and ncdc on it before each test, English texts; skipped where ncdc, tmux, uhub
// or the sandbox is missing.
class NcdcAtUhubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto why = hubtest::cannotRunRealHub({"ncdc", "tmux"}))
            GTEST_SKIP() << why->toStdString();
        ASSERT_TRUE(QFileInfo(hubHelper()).isExecutable()) << "Hubwarden is not built";
        LanguageSelection::shared().select(AppLanguage::english);

        ASSERT_TRUE(hub.start({}));
        url = hubAddress(hub);
        ASSERT_TRUE(peer.start(url)) << peer.ncdc.screen().toStdString();
    }

    hubtest::UhubProcess hub;
    QString url;
    SharingNcdc peer;
};

} // namespace shelllive
