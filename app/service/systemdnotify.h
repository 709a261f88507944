// TSystemdNotifier: the service's side of systemd's notify protocol (Type=notify), through libsystemd's
// sd_notify. READY=1 once the start-up sequence has ended; WATCHDOG=1 from the event loop at half the
// period systemd gives (WATCHDOG_USEC), so a program whose loop hangs is killed and restarted; STATUS= with
// one line whenever it changes; STOPPING=1 at the end. Without NOTIFY_SOCKET (not started by systemd), or
// built without libsystemd (QP_SYSTEMD off, other systems), every call does nothing.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

namespace qp {

class TSystemdNotifier : public QObject {
    Q_OBJECT
public:
    explicit TSystemdNotifier(QObject* parent = nullptr);

    // Built with libsystemd.
    static bool Available();
    // Starts the watchdog pings when systemd asked for them (also done by Ready).
    void StartWatchdog();
    // The start-up has ended: READY=1 with the first status line; the watchdog starts when systemd asked
    // for one.
    void Ready(const QString& aStatus);
    // STATUS=aStatus when it differs from the last one sent.
    void Status(const QString& aStatus);
    void Stopping();

private:
    bool Send(const QString& aState);

    QTimer fWatchdog;
    QString fLastStatus;
};

}  // namespace qp
