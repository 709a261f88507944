// Why a file someone supplied (a settings or message file) was not read, as the program's texts say it.
#pragma once

#include "platform/qpfileread.h"

#include <QString>

namespace qp {

// "это папка", "это не обычный файл (канал, сокет или устройство)", "файл больше N байт", the system's
// error text; empty for a file that was read.
QString FileReadFaultText(const TFileRead& aRead, qint64 aLimit = kSuppliedFileLimit);

}  // namespace qp
