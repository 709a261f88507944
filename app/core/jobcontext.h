// TJobContext: the four things every job shares — the one writer of the event log, the controls, the
// tables and the job runner. The application object makes one; a job derives from it (privately) and so
// reads them as fLog, fControls, fTables and fJobs. Anything else a job uses comes through its own
// constructor, by name.
#pragma once

#include "app/core/corefwd.h"

namespace qp {

struct TJobContext {
    TEventLog& fLog;
    TControls& fControls;
    TAppTables& fTables;
    TJobRunner& fJobs;
};

}  // namespace qp
