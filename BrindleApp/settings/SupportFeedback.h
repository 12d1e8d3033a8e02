#pragma once
// The facts of the running application the feedback window shows and sends to the public issue
// tracker's new-issue forms, and those forms' addresses. Nothing is sent by the application: the
// form opens in the user's browser.
#include <QString>
#include <QUrl>
#include <QVariantMap>

struct SupportFeedback {
    QString version;
    QString build;
    QString system;       // the operating system and its version
    QString architecture; // the processor architecture's display name

    // The running application: its version and build, the system's pretty name and kernel
    // version, and the processor architecture.
    static SupportFeedback current();
    // `info` holds "CFBundleShortVersionString" and "CFBundleVersion"; a missing or non-text
    // value reads "unknown".
    SupportFeedback(const QVariantMap &info, QString system, QString architecture);

    // Three lines: "KestrixDC++ <version> (<build>)", "Linux <system>", the architecture.
    QString summary() const;
    static QUrl repository();
    // The bug form with template, version, os and architecture, every "+" written "%2B".
    QUrl bugReportURL() const;
    static QUrl suggestionURL();

    friend bool operator==(const SupportFeedback &, const SupportFeedback &) = default;
};
