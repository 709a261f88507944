// The virtual modem (the engine of qp-modemsim on a pseudo-terminal, run on a thread of its own) as the
// tests of the service start it in a test's folder: the options they share, and its start.
#pragma once

#include "modemsim.h"

#include <QDir>
#include <QString>

#include <memory>

namespace qptest {

// What a test asks of its virtual modem besides the usual.
struct TestModem {
    QString profile = QStringLiteral("siemens-mc35i");
    // Reached through the link "modem" in the folder, which outlives it: started again under that link, it is
    // the same modem unplugged and plugged in again (as /dev/serial/by-id names a USB modem).
    bool link = false;
    // Its timeline (opens of the device, command lines, submissions, faults) in timeline.jsonl.
    bool timeline = false;
};

// The options: the profile, what it accepted appended to outbox.jsonl in aFolder, none of the device's own
// notices (a test sends those through the control channel).
inline qpsim::ModemSimOptions TestModemOptions(const QString& aFolder, const TestModem& aModem = {})
{
    const QDir folder(aFolder);
    qpsim::ModemSimOptions o;
    o.profile = aModem.profile;
    o.outbox = folder.filePath(QStringLiteral("outbox.jsonl"));
    if (aModem.timeline) o.timeline = folder.filePath(QStringLiteral("timeline.jsonl"));
    if (aModem.link) o.link = folder.filePath(QStringLiteral("modem"));
    o.unsolicitedIntervalMs = 0;
    return o;
}

// Starts the virtual modem with aOptions in aSim, which keeps it even when it does not start (a test's
// clean-up stops it). False, with the reason in aError, when it does not start.
inline bool StartTestModem(std::unique_ptr<qpsim::ModemSim>& aSim, const qpsim::ModemSimOptions& aOptions,
                           QString* aError = nullptr)
{
    aSim = std::make_unique<qpsim::ModemSim>(aOptions);
    return aSim->start(aError);
}

}  // namespace qptest
