// Declarations of what app/core shares with every job, for headers that hold references to them.
#pragma once

namespace qp {

class TAlertGate;
class TControls;
class TEventLog;
class TJobRunner;
class TModem;
struct TAppTables;
struct TServiceTiming;

}  // namespace qp
