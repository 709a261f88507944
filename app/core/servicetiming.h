// TServiceTiming: the periods of the unattended service. The application owns one; the jobs read it
// through a reference, and tests shorten it there (never through the settings).
#pragma once

namespace qp {

struct TServiceTiming {
    int minuteMs = 60000;         // one minute of the job timers' minute boxes
    int idleProbeMs = 60000;      // a modem idle this long gets a plain "AT"
    int reopenFirstMs = 5000;     // first pause before opening a lost port again (then doubled)
    int reopenMaxMs = 60000;      // longest pause between two tries
    int statusRefreshMs = 60000;  // the status file is written at least this often
    int statusGapMs = 1000;       // and, for changes, at most this often (each write is synced to disk)
    int mailTimeoutMs = 60000;    // the mail program may run this long before it is ended
    int handOverMs = 120000;      // no message could go out this long: a pair's active node hands the duty over
    int unansweredMs = 30000;     // a send with no byte back from the modem this long: the modem cannot send
};

}  // namespace qp
