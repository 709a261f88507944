/*
 * Implements TModem: the constructor sets up the GSM component and attaches it to the port as its
 * data processor, and the destructor detaches it. WaitSettled keeps the event loop turning in
 * short slices until the modem is settled, the time runs out, or a stop is requested.
 */
#include "app/core/modem.h"

#include "app/core/jobrunner.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace qp {

TModem::TModem(const QString& aLogFile, const TJobRunner& aJobs, QObject* parent)
    : QObject(parent), fJobs(aJobs), fLogFile(aLogFile)
{
    fGsm.SetActive(true);
    fGsm.SetAutodetect(true);
    fGsm.SetIgnoreInitErrors(true);
    fGsm.SetTimeOut(10000);
    fPort.SetDataProcessor(&fGsm);
}

TModem::~TModem() { fPort.SetDataProcessor(nullptr); }

QString TModem::PortDevice() const
{
    if (!fDevicePath.isEmpty()) return fDevicePath;
    // Port number n maps to device n-1; for example, 1 gives /dev/ttyS0.
    return QStringLiteral("/dev/ttyS%1").arg(fPortNumber - 1);
}

bool TModem::Settled()
{
    if (!fPort.Active()) return true;
    return fGsm.State() == atIdle && !fGsm.IsBusy() && fGsm.PendingNoticeCount() == 0;
}

void TModem::WaitSettled(int aMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!Settled() && clock.elapsed() < aMs && !fJobs.StopRequested()) {
        QEventLoop slice;
        // Each slice ends after 20 ms, so the settle and stop checks run again while events are
        // still delivered.
        QTimer::singleShot(20, &slice, &QEventLoop::quit);
        slice.exec();
    }
}

void TModem::BringUp()
{
    if (fBringUp) fBringUp();
}

}  // namespace qp
