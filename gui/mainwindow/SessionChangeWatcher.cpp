/*
 * Watches logind for the desktop session this process belongs to and reports it becoming active or
 * inactive as sessionChanged. Start looks up the session's object path by process id on the system
 * bus, then subscribes to that path's PropertiesChanged signal. The slot narrows those signals
 * down to the session interface's Active property.
 */
#include "gui/mainwindow/SessionChangeWatcher.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <cstdio>

namespace krel {

namespace {

constexpr const char* kLogin = "org.freedesktop.login1";

} // namespace

CSessionChangeWatcher::CSessionChangeWatcher(QObject* parent) : QObject(parent) {}

bool CSessionChangeWatcher::Start() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        QDBusInterface manager(kLogin, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                               bus);
        // The process id is sent as an unsigned 32-bit value, the argument type GetSessionByPID
        // takes.
        const QDBusReply<QDBusObjectPath> reply = manager.call(
            "GetSessionByPID", static_cast<uint32_t>(QCoreApplication::applicationPid()));
        if (reply.isValid())
            m_sessionPath = reply.value().path();
    }
    // An empty path (no bus, or no valid reply) skips the subscription. The slot is named by its
    // string signature, which must match OnPropertiesChanged's parameters for the connection to
    // succeed.
    if (m_sessionPath.isEmpty() ||
        !bus.connect(kLogin, m_sessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                     this, SLOT(OnPropertiesChanged(QString, QVariantMap, QStringList)))) {
        std::fputs("KrelLite-MSN: no login session manager found; desktop session changes "
                   "(user switching) are not seen.\n",
                   stderr);
        return false;
    }
    return true;
}

void CSessionChangeWatcher::OnPropertiesChanged(const QString& interfaceName,
                                                const QVariantMap& changed, const QStringList&) {
    if (interfaceName != QLatin1String("org.freedesktop.login1.Session"))
        return;
    // Other changed properties of the session emit nothing, and so does an Active that is only
    // listed as invalidated without a value.
    const auto active = changed.find(QStringLiteral("Active"));
    if (active == changed.end())
        return;
    emit sessionChanged(active->toBool() ? SessionChange::ConsoleConnect
                                         : SessionChange::ConsoleDisconnect);
}

} // namespace krel
