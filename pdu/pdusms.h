// TqpPduSms: one short message as a record, with the SMS-SUBMIT encoder (and SMS-DELIVER /
// SMS-STATUS-REPORT when the record is incoming) and the decoder of 3GPP TS 23.040 PDUs as the modem gives
// them in PDU mode (3GPP TS 27.005: service-centre address field, then the TPDU), all as upper-case hex
// text (see gsmalphabet.h).
//
// Use for sending:
//   qp::TqpPduSms sms(false);          // outgoing: relative validity of four days
//   sms.SetPhone(u"+12345678901");
//   sms.SetAutoCutText(true);          // Coding and AutoCutText before Text: the text rules use them
//   sms.SetText(u"Test");              // chooses Coding, PartMaxLen and PartCount
//   for (int k = 1; k <= sms.PartCount(); ++k) {
//       sms.SetPartNumber(k);
//       std::string pdu = sms.AsPDU(); // "0011000B912143658709F10000AA04D4F29C0E"
//       std::size_t len = qp::TqpPduSms::SendLength(pdu);   // the AT+CMGS length: 18
//   }
// Use for receiving: sms.SetAsPDU(hex); then Error(), Phone(), Text(), DateTime() ...
//
// Properties are getter/setter pairs named after the property. The codec never throws; a PDU too short
// to decode sets Error(). Date-time values: see datetime.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pdu/datetime.h"
#include "pdu/gsmalphabet.h"

namespace qp {

// Validity-period format (TS 23.040 9.2.3.3): none, relative (one octet), enhanced, absolute (time stamp).
enum TqpPduTTL : int { ttlNone = 0, ttlOffset = 1, ttlExt = 2, ttlAbs = 3 };

class TqpPduSms {
public:
    // Create(aIncoming): everything cleared; Coding pcAuto. An outgoing record gets a relative validity of
    // four days (TTLType ttlOffset, TTLValue 4.0).
    explicit TqpPduSms(bool aIncoming = false);

    // Empties Phone, ServiceCenter, Text; DateTime 0; PartCount 1, PartNumber 1, PartId 0; IsEmpty true;
    // AutoCutText, Report, Alert false; ReportStatus and RefId 0. Everything else is kept.
    void Clear();

    // Copies Phone, ServiceCenter and DateTime and writes aSrc's text through this record's text rules.
    // Nothing when aSrc is null.
    void Assign(const TqpPduSms* aSrc);

    // Characters per message for a coding when not split: 160 (pc7bit), 140 (pc8bit), 70 otherwise.
    static int MaxPartLength(TqpPduCoding coding);

    // The <length> of AT+CMGS for a PDU from AsPDU(): its octets minus the service-centre field.
    static std::size_t SendLength(std::string_view pdu);

    const std::u16string& Phone() const { return fPhone; }
    void SetPhone(std::u16string_view value) { fPhone.assign(value); }
    const std::u16string& ServiceCenter() const { return fServiceCenter; }
    void SetServiceCenter(std::u16string_view value) { fServiceCenter.assign(value); }
    TDateTime DateTime() const { return fDateTime; }
    void SetDateTime(TDateTime value) { fDateTime = value; }

    const std::u16string& Text() const { return fText; }
    // Stores the text; a non-empty text fixes Coding (when pcAuto), PartMaxLen and, with AutoCutText,
    // PartCount. A split never ends a part inside a GSM escape pair or a UTF-16 surrogate pair.
    void SetText(std::u16string_view value);

    // Encodes part PartNumber (when AutoCutText, else the first part). May set IsHeader (more than one
    // part) and PartMaxLen; IsEmpty becomes false.
    std::string AsPDU();
    // The same into a caller's buffer (cleared first), so a loop reuses one allocation.
    void EncodeTo(std::string& out);
    // Decodes a PDU: blanks and control characters around it are ignored, lower case is accepted, and a
    // leading "000000FF" is skipped. Never fails; Error() is true when fewer than four characters remain.
    void SetAsPDU(std::string_view pdu);

    std::uint8_t PID() const { return fPID; }
    std::uint8_t DCS() const { return fDCS; }
    std::int32_t GMT() const { return fGmt; }  // time zone of the time stamps, whole hours (west negative)
    std::int32_t PartCount() const { return fPartCount; }
    std::int32_t PartNumber() const { return fPartNumber; }
    void SetPartNumber(std::int32_t value) { fPartNumber = value; }
    std::int32_t PartId() const { return fPartId; }
    void SetPartId(std::int32_t value) { fPartId = value; }
    std::int32_t PartMaxLen() const { return fPartMaxLen; }
    bool Error() const { return fError; }
    TqpPduCoding Coding() const { return fCoding; }
    void SetCoding(TqpPduCoding value) { fCoding = value; }
    bool Confirm() const { return fConfirm; }
    void SetConfirm(bool value) { fConfirm = value; }
    std::int32_t Tag() const { return fTag; }
    void SetTag(std::int32_t value) { fTag = value; }
    bool IsHeader() const { return fIsHeader; }
    void SetIsHeader(bool value) { fIsHeader = value; }
    bool IsEmpty() const { return fIsEmpty; }
    bool Incoming() const { return fIncoming; }
    void SetIncoming(bool value) { fIncoming = value; }
    bool Report() const { return fReport; }
    void SetReport(bool value) { fReport = value; }
    std::uint8_t ReportStatus() const { return fReportStatus; }
    void SetReportStatus(std::uint8_t value) { fReportStatus = value; }
    TDateTime ReportDateTime() const { return fReportDateTime; }
    void SetReportDateTime(TDateTime value) { fReportDateTime = value; }
    bool NotLast() const { return fNotLast; }
    void SetNotLast(bool value) { fNotLast = value; }
    TqpPduTTL TTLType() const { return fTTLType; }
    void SetTTLType(TqpPduTTL value) { fTTLType = value; }
    TDateTime TTLValue() const { return fTTLValue; }
    void SetTTLValue(TDateTime value) { fTTLValue = value; }
    bool AutoCutText() const { return fAutoCutText; }
    void SetAutoCutText(bool value) { fAutoCutText = value; }
    std::uint8_t RefId() const { return fRefId; }
    void SetRefId(std::uint8_t value) { fRefId = value; }
    // For a status report: "REPORT: Sms is Delivered to <Phone> at <DateTime>", the time as
    // "dd.MM.yyyy HH:mm:ss" (FormatDateTime); otherwise empty.
    std::u16string ReportText() const;
    bool Alert() const { return fAlert; }
    void SetAlert(bool value) { fAlert = value; }

    // Not properties of the record, but useful to callers and tests.
    std::uint8_t FirstOctet() const { return fFo; }  // as last decoded
    // The type-of-address octet of Phone as last decoded (TS 23.040 9.1.2.5: type of number in bits 6-4,
    // numbering plan in bits 3-0); 0 when none was decoded. A received number never carries "+": this
    // tells an international number, a national one and an alphanumeric sender apart.
    std::uint8_t PhoneType() const { return fPhoneType; }
    const std::u16string& Text7bit() const { return fText7bit; }  // GSM codes of the text (pc7bit)

private:
    const std::u16string& Source() const { return fCoding == pc7bit ? fText7bit : fText; }
    // Bounds [begin, end) of 0-based part index in the source; begin == end beyond the last part.
    void PieceBounds(std::size_t index, std::size_t& begin, std::size_t& end) const;
    std::size_t PieceEnd(std::size_t begin) const;
    std::uint8_t BuildFirstOctet();
    void EncodeTimeField(std::string& out, bool absolute, TDateTime value) const;
    TDateTime DecodeTimeField(std::string_view hex, std::size_t& pos);
    void ParseFirstOctet(std::uint8_t fo);

    std::u16string fPhone;
    std::uint8_t fPhoneType = 0;
    std::u16string fServiceCenter;
    std::u16string fText;
    std::u16string fText7bit;
    TDateTime fDateTime = 0;
    std::int32_t fGmt = 0;
    std::uint8_t fFo = 0;
    std::uint8_t fPID = 0;
    std::uint8_t fDCS = 0;
    std::int32_t fPartNumber = 0;
    std::int32_t fPartId = 0;
    std::int32_t fPartCount = 0;
    bool fError = false;
    TqpPduCoding fCoding = pcAuto;
    std::int32_t fTag = 0;
    bool fConfirm = false;
    bool fIsHeader = false;
    std::int32_t fPartMaxLen = 0;
    bool fIsEmpty = false;
    bool fIncoming = false;
    bool fNotLast = false;
    TDateTime fTTLValue = 0;
    TqpPduTTL fTTLType = ttlNone;
    bool fAutoCutText = false;
    bool fReport = false;
    std::uint8_t fReportStatus = 0;
    std::uint8_t fRefId = 0;
    TDateTime fReportDateTime = 0;
    bool fAlert = false;

    std::string fPduBuf;  // the normalised PDU text of the last decode, kept to reuse its storage
};

}  // namespace qp
