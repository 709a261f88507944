#include "app/service/interpreter.h"

#include "app/core/eventlog.h"
#include "app/core/modem.h"

namespace qp {

void TInterpreter::InterprComand(const QString& Comanda)
{
    if (Comanda == QLatin1String("EnableLog")) {
        fModem.Gsm().SetLog(&fModem.LogFile());
        fLog.AddTocxMemo_Log(QStringLiteral("Log файл включен."), true, QString(), logstatus::Error);
    } else if (Comanda == QLatin1String("DisableLog")) {
        fModem.Gsm().SetLog(nullptr);
        // The Latin "s" is part of the text the program has always written.
        fLog.AddTocxMemo_Log(QStringLiteral("Log файл вsключен."), true, QString(), logstatus::Error);
    } else {
        fLog.AddTocxMemo_Log(QStringLiteral("Неверная команда. Отмена действия."), true, QString(), logstatus::Error);
    }
}

}  // namespace qp
