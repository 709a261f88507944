// Phone-book types held by the modem component. Only the data the component keeps is declared here; the
// reading, writing and file operations of the phone book are not part of this library yet.
#pragma once

#include "pdu/datetime.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

namespace qp {

// Phone-book memory; the value is also the row key of the driver's gsmPhoneBookMem settings.
enum TqpPhoneBookType : int { pltMem = 0, pltSim, pltDialed, pltReceived, pltMissed, pltFixedSim, pltUnknown };

// Kind of number, carried as a name suffix (/H, /W, /M, /F, /O).
enum TqpPhoneRecordType : int { prtUnknown = 0, prtHome, prtWork, prtMobile, prtFax, prtOther };

class TqpPhoneRecord {
public:
    int32_t fIndex = 0;
    QString fCaption;
    QString fPhone;
    TqpPhoneBookType fType = pltUnknown;
    TDateTime fDateTime = 0;
    TqpPhoneRecordType fPhoneType = prtUnknown;
};

// The records of one phone-book memory, owned by the list.
class TqpPhoneBook {
public:
    int32_t Count() const { return static_cast<int32_t>(fRecords.size()); }
    const TqpPhoneRecord& Records(int32_t i) const { return *fRecords.at(i); }
    void Clear() { fRecords.clear(); }

    int32_t Total() const { return fTotal; }
    int32_t Used() const { return fUsed; }
    int32_t MaxCaptionLength() const { return fMaxTxtLen; }
    void SetMaxCaptionLength(int32_t v) { fMaxTxtLen = v; }
    int32_t MaxNumberLength() const { return fMaxNumLen; }
    void SetMaxNumberLength(int32_t v) { fMaxNumLen = v; }
    bool Valid() const { return fValid; }
    void SetValid(bool v) { fValid = v; }
    TqpPhoneBookType TypeList() const { return fType; }
    void SetTypeList(TqpPhoneBookType v) { fType = v; }

private:
    QList<std::shared_ptr<TqpPhoneRecord>> fRecords;
    int32_t fUsed = 0;
    int32_t fTotal = 0;
    int32_t fMaxNumLen = 0;
    int32_t fMaxTxtLen = 0;
    bool fValid = false;
    TqpPhoneBookType fType = pltMem;
};

}  // namespace qp
