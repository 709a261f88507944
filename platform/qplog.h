// Log sink interface of the platform layer and the detail levels the engine logs at.
#pragma once

#include <QByteArray>

namespace qp {

// Detail levels of a log entry: 0 always, 1 detail, 2 debug.
enum TqpLogDetail : int { dlSimple = 0, dlDetail = 1, dlDebug = 2 };

// Where the engine's components write their diagnostic lines. Entries are 8-bit text; control bytes
// (CR, LF, Ctrl-Z) may be part of an entry and are the sink's business to render.
class TqpCustomLog {
public:
    virtual ~TqpCustomLog() = default;
    virtual void Add(int aLevel, const QByteArray& aText) = 0;
};

}  // namespace qp
