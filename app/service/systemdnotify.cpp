#include "app/service/systemdnotify.h"

#include <algorithm>

#ifdef QP_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace qp {

TSystemdNotifier::TSystemdNotifier(QObject* parent) : QObject(parent)
{
    connect(&fWatchdog, &QTimer::timeout, this, [this] { Send(QStringLiteral("WATCHDOG=1")); });
}

bool TSystemdNotifier::Available()
{
#ifdef QP_HAVE_SYSTEMD
    return true;
#else
    return false;
#endif
}

bool TSystemdNotifier::Send(const QString& aState)
{
#ifdef QP_HAVE_SYSTEMD
    return sd_notify(0, aState.toUtf8().constData()) > 0;
#else
    Q_UNUSED(aState);
    return false;
#endif
}

void TSystemdNotifier::StartWatchdog()
{
#ifdef QP_HAVE_SYSTEMD
    uint64_t usec = 0;
    if (!fWatchdog.isActive() && sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        // Half the period, as systemd recommends; the timer runs on the main loop (the start-up's waits
        // turn it too), so a hung loop stops it.
        fWatchdog.start(int(std::max<uint64_t>(1, usec / 2000)));
    }
#endif
}

void TSystemdNotifier::Ready(const QString& aStatus)
{
    fLastStatus = aStatus;
    Send(QStringLiteral("READY=1\nSTATUS=") + aStatus);
    StartWatchdog();
}

void TSystemdNotifier::Status(const QString& aStatus)
{
    if (aStatus == fLastStatus) return;
    fLastStatus = aStatus;
    Send(QStringLiteral("STATUS=") + aStatus);
}

void TSystemdNotifier::Stopping()
{
    fWatchdog.stop();
    Send(QStringLiteral("STOPPING=1"));
}

}  // namespace qp
