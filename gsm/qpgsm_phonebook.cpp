// TqpGsm: the phone book of the attached phone or SIM (reading, writing, deleting, memory state).
#include "gsm/qpgsm.h"
#include "gsm/qpgsm_p.h"

namespace qp {

using namespace gsm_detail;

QString TqpGsm::PhoneBookMemName() const
{
    for (const auto& p : slPhoneBookType)
        if (p.second == int32_t(fPhoneListType)) return p.first;
    return QStringLiteral("??");
}

}  // namespace qp
