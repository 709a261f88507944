// TInterpreter: the one-line command interpreter of the page "Дополнительно". It knows two commands,
// compared exactly (letter case counts, blanks are part of the text): "EnableLog" links the modem
// component's diagnostic log to the log file beside the executable, "DisableLog" unlinks it.
#pragma once

#include <QString>

namespace qp {

class TQuellpostApp;

class TInterpreter {
public:
    explicit TInterpreter(TQuellpostApp& aApp) : fApp(aApp) {}
    void InterprComand(const QString& Comanda);

private:
    TQuellpostApp& fApp;
};

}  // namespace qp
