// TInterpreter: the one-line command interpreter of the page "Дополнительно". It knows two commands,
// compared exactly (letter case counts, blanks are part of the text): "EnableLog" links the modem
// component's diagnostic log to the log file beside the executable, "DisableLog" unlinks it.
#pragma once

#include "app/core/corefwd.h"

#include <QString>

namespace qp {

class TInterpreter {
public:
    TInterpreter(TEventLog& aLog, TModem& aModem) : fLog(aLog), fModem(aModem) {}
    void InterprComand(const QString& Comanda);

private:
    TEventLog& fLog;
    TModem& fModem;
};

}  // namespace qp
