// TqpGsm: device readings (battery, signal), diagnostics and voice calls.
#include "gsm/qpgsm.h"
#include "gsm/qpgsm_p.h"

namespace qp {

using namespace gsm_detail;

// ---- Battery and signal -----------------------------------------------------------------------------

void TqpGsm::ParseBatteryReply(const QString& aText, const TATCommand* aStep)
{
    if (!aStep || aStep->idCmd != gsmGetBatteryStatus) return;
    const QString s = StripReplyPrefix(aText);
    if (aStep->Data[0] != 0) fBatteryIsCharging = ReplyField(s, aStep->Data[0]) == QLatin1String("1");
    if (aStep->Data[1] != 0) fBatteryLevel = toIntDef(ReplyField(s, aStep->Data[1]), 0);
}

void TqpGsm::ParseSignalReply(const QString& aText, const TATCommand* aStep)
{
    if (!aStep || aStep->idCmd != gsmGetSignalStatus) return;
    const QString s = StripReplyPrefix(aText);
    if (aStep->Data[0] != 0) fSignalQuality = toIntDef(ReplyField(s, aStep->Data[0]), 0);
    fSignalQualityMax = aStep->Data[1] != 0 ? aStep->Data[1] : 31;
    if (fSignalQuality > fSignalQualityMax) fSignalQuality = 0;  // 99: no reading (TS 27.007 8.5)
}

}  // namespace qp
