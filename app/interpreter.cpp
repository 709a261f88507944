#include "app/interpreter.h"

#include "app/eventlog.h"
#include "app/quellpostapp.h"

namespace qp {

void TInterpreter::InterprComand(const QString& Comanda)
{
    if (Comanda == QLatin1String("EnableLog")) {
        fApp.qpGsm1().SetLog(&fApp.qpLogFile1());
        fApp.AddTocxMemo_Log(QStringLiteral("Log файл включен."), true, QString(), logstatus::Error);
    } else if (Comanda == QLatin1String("DisableLog")) {
        fApp.qpGsm1().SetLog(nullptr);
        // The Latin "s" is part of the text the program has always written.
        fApp.AddTocxMemo_Log(QStringLiteral("Log файл вsключен."), true, QString(), logstatus::Error);
    } else {
        fApp.AddTocxMemo_Log(QStringLiteral("Неверная команда. Отмена действия."), true, QString(), logstatus::Error);
    }
}

}  // namespace qp
