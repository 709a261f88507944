// Phone book of a phone or SIM card: TqpPhoneRecord (one entry) and TqpPhoneBook (an owning list of
// entries with the memory's counts and limits, and a text file form). The modem component fills one from
// the device (TqpGsm::PhoneBookRead) and publishes it as PhoneList.
//
// Phone-book text file, one line per record in list order:  3,1,"+12345678901","Office" CR LF
//   index, memory type (TqpPhoneBookType ordinal), phone, caption; nothing escaped, the kind of number
//   travels as a caption suffix ("/M") only when the caption still has one.
#pragma once

#include "pdu/datetime.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace qp {

class TqpGsm;

// Phone-book memory; the value is also the row key of the driver's gsmPhoneBookMem settings.
enum TqpPhoneBookType : int { pltMem = 0, pltSim, pltDialed, pltReceived, pltMissed, pltFixedSim, pltUnknown };

// Kind of number, carried as a name suffix (/H, /W, /M, /F, /O).
enum TqpPhoneRecordType : int { prtUnknown = 0, prtHome, prtWork, prtMobile, prtFax, prtOther };

// The name suffix of a kind of number ("/M" for prtMobile); empty for prtUnknown and values outside the
// enumeration.
QString PhoneTypeSuffix(TqpPhoneRecordType aType);

// "*" any run of characters (none too), "?" exactly one, anything else itself; the whole text must match.
bool WildcardMatch(const QString& aPattern, const QString& aText);

class TqpPhoneRecord {
public:
    int32_t Index() const { return fIndex; }
    const QString& Phone() const { return fPhone; }
    void SetPhone(const QString& a) { fPhone = a; }
    const QString& Caption() const { return fCaption; }
    void SetCaption(const QString& a) { fCaption = a; }
    TDateTime DateTime() const { return fDateTime; }
    TqpPhoneBookType ItemType() const { return fType; }
    void SetItemType(TqpPhoneBookType a) { fType = a; }
    TqpPhoneRecordType PhoneType() const { return fPhoneType; }

    // Empty pattern: false. Otherwise the phone (flPhone, not empty) and then the caption (flCaption, not
    // empty) are matched whole against the wildcard pattern; without flCaseSens both sides in lower case.
    bool IsMatchPattern(const QString& aPattern, bool flCaseSens, bool flPhone, bool flCaption) const;
    // Copies caption, phone, item type, date-time and phone type (not the index); nothing when null.
    void Assign(const TqpPhoneRecord* aSource);

private:
    friend class TqpPhoneBook;
    friend class TqpGsm;

    int32_t fIndex = 0;
    QString fCaption;
    QString fPhone;
    TqpPhoneBookType fType = pltMem;
    TDateTime fDateTime = 0;
    TqpPhoneRecordType fPhoneType = prtUnknown;
};

// The records of one phone-book memory, owned by the list; reached by list position 0 ... Count - 1.
class TqpPhoneBook {
public:
    TqpPhoneBook() = default;
    TqpPhoneBook(const TqpPhoneBook&) = delete;
    TqpPhoneBook& operator=(const TqpPhoneBook&) = delete;
    virtual ~TqpPhoneBook();

    int32_t Count() const { return static_cast<int32_t>(fRecords.size()); }
    // Throws std::out_of_range for a position outside the list.
    TqpPhoneRecord& Records(int32_t i);
    const TqpPhoneRecord& Records(int32_t i) const;

    // Frees every record; the counts and limits become -1 (not read); Valid and TypeList stay.
    virtual void Clear();
    // Writes the phone-book text file (created or truncated). False when it cannot be created or a write
    // failed (the lines written so far stay). Plain ASCII text is written as it is; a book with other
    // characters is written as UTF-8 with a byte-order mark, so that nothing is lost.
    virtual bool SaveToFile(const QString& aFileName) const;
    // Reads a phone-book text file: a byte-order mark selects UTF-8 or UTF-16, otherwise valid UTF-8 is
    // read as such and anything else as windows-1251 (the Cyrillic ANSI code page). False, and the list
    // unchanged, when the file cannot be read, is no regular file or is over 1 MiB. Every line adds a
    // record (a blank line too); the counts and limits become -1 (Clear).
    virtual bool LoadFromFile(const QString& aFileName);
    // The same for the bytes of a file already read, and for a text already decoded (lines split at
    // CR LF, CR or LF).
    void LoadFromBytes(const QByteArray& aBytes);
    void LoadFromText(const QString& aText);
    // The bytes SaveToFile writes.
    QByteArray SaveToBytes() const;

    // Frees the record at list position Index; std::out_of_range outside the list. Used is not changed.
    void Delete(int32_t Index);
    // Deletes aRec if it is in the list.
    void DeleteRecord(const TqpPhoneRecord* aRec);
    // Clear, then a copy of every record of aSource (AddRecord + the record's Assign), then Total, Used,
    // TypeList and the two limits (not Valid). Nothing when aSource is null.
    void Assign(const TqpPhoneBook* aSource);
    // A new record of TypeList with the caption's name suffix turned into its PhoneType. aIndex -1: the
    // first free record number (GetFirstAvailableIndex), inserted in its sorted place, Used + 1; otherwise
    // the given number, appended.
    TqpPhoneRecord* AddRecord(int32_t aIndex, const QString& aPhone, const QString& aCaption);
    // The highest free record number of the first gap in a list sorted by Index, with the list position
    // of the record after the gap; without a gap the last index + 1 (1 for an empty list) and Count.
    int32_t GetFirstAvailableIndex(int32_t& aListIndex) const;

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
    friend class TqpGsm;

    QList<TqpPhoneRecord*> fRecords;
    // -1: not read.
    int32_t fUsed = -1;
    int32_t fTotal = -1;
    int32_t fMaxNumLen = -1;
    int32_t fMaxTxtLen = -1;
    bool fValid = false;
    TqpPhoneBookType fType = pltMem;
};

// Field layout of a record reply (a gsmPhoneBookMem row or the read step): field numbers from 1 of the
// record number, phone, name and date-time; 0 absent; 100 added for a field written as UCS2 hex.
struct TqpPhoneBookLayout {
    int32_t index = 0, phone = 0, name = 0, dateTime = 0;
};

// One record reply taken apart.
struct TqpPhoneBookEntry {
    int32_t index = 1;  // 1 when the field is not a number
    QString phone;
    QString name;
    QString dateTime;  // the date-time text as the device wrote it; empty when absent
};

// A +CPBR reply line (TS 27.007 8.12): everything up to the first ":" of a text starting with "+" is
// dropped, the fields are taken by the layout. Nothing when no text remains or phone and name are both
// empty.
std::optional<TqpPhoneBookEntry> ParsePhoneBookRecord(const QString& aReply, const TqpPhoneBookLayout& aLayout);

}  // namespace qp
