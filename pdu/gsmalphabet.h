// GSM 7-bit default alphabet (3GPP TS 23.038 6.2.1) with its extension table, septet packing, UCS2 and
// 8-bit data as hex text, swapped-digit numbers and the address fields of 3GPP TS 23.040 9.1.2.5.
//
// Conventions:
//  - Program text is UTF-16 (std::u16string). A "GSM code string" is a UTF-16 string in which each code
//    unit carries one GSM 7-bit code; 0x1B followed by an extension code stands for one extension
//    character. Code units of 0x80 and above may appear (TextToGsm passes unknown characters through);
//    packing uses their low 7 bits.
//  - PDU material is hex text: two upper-case hex digits per octet, high nibble first, no separators.
//    Readers accept only "0"-"9" and "A"-"F"; anything else reads as a 0 octet. Positions in a hex text
//    count characters from 1; reading never goes past the end of the text.
//  - Every function is pure and never fails. The ...To variants append to a caller's string, so hot
//    paths can reuse one buffer instead of building temporaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pdu/datetime.h"

namespace qp {

// Text coding of a message (the value written for each in the data coding scheme: 00, 04, 08).
enum TqpPduCoding : int { pcAuto = 0, pc7bit = 1, pc8bit = 2, pc16bit = 3 };

// Octet at 1-based position pos and pos + 1; 0 when either character is not an upper-case hex digit or
// lies beyond the text. HexToByte("1A", 1) = 26, HexToByte("1a", 1) = 0.
std::uint8_t HexToByte(std::string_view hex, std::size_t pos);

// Semi-octet time-stamp digits: low nibble tens, high nibble units. SwappedDigitsToInt(0x21) = 12.
int SwappedDigitsToInt(std::uint8_t octet);

// Program text -> GSM codes. Characters of the basic table give their code, extension characters give
// 0x1B + code ("[" -> 1B 3C), anything else passes through unchanged.
std::u16string TextToGsm(std::u16string_view text);
void TextToGsmTo(std::u16string& out, std::u16string_view text);

// GSM codes -> program text. An escape followed by a code outside the extension table is dropped with
// that code; a trailing lone escape gives nothing.
std::u16string GsmToText(std::u16string_view codes);
void GsmToTextTo(std::u16string& out, std::u16string_view codes);

// Packs the low 7 bits of each code (TS 23.040 9.2.3.24: first septet in the low bits of the first
// octet; n septets give ceil(7n/8) octets). A non-zero phase 0-6 is used with a leading filler code after
// a user-data header, whose top bits become the fill bits. PackSeptets(u"Test", 0) = "D4F29C0E".
std::string PackSeptets(std::u16string_view codes, unsigned phase);
void PackSeptetsTo(std::string& out, std::u16string_view codes, unsigned phase);

// Unpacks up to count septets from the octets starting at 1-based position start up to the end of the
// text, skipping (7 - phase) mod 7 fill bits first. Gives min(count, floor((8m - fill) / 7)) codes for m
// whole octets. The phase is the header length in octets (length octet included) mod 7, or 0.
std::u16string UnpackSeptets(std::string_view hex, std::size_t start, std::size_t count, unsigned phase);
void UnpackSeptetsTo(std::u16string& out, std::string_view hex, std::size_t start, std::size_t count, unsigned phase);

// Each UTF-16 code unit as four hex digits, high octet first (surrogate pairs as their two units).
std::string TextToUcs2Hex(std::u16string_view text);
void TextToUcs2HexTo(std::string& out, std::u16string_view text);

// Four hex digits per code unit from position start to the end. A first octet 0x80 (the UCS2 marker of
// SIM alpha fields, 3GPP TS 11.11 annex B) is skipped. A final incomplete group reads its missing octets
// as 0. Empty when the whole text has fewer than two characters. With simMarker false the first octet
// is not examined: the SMS user data has no marker, and a text may begin with U+8000-U+80FF.
std::u16string Ucs2HexToText(std::string_view hex, std::size_t start);
void Ucs2HexToTextTo(std::u16string& out, std::string_view hex, std::size_t start, bool simMarker = true);

// The low 8 bits of each code unit as two hex digits.
std::string TextToHex8(std::u16string_view text);
void TextToHex8To(std::string& out, std::u16string_view text);

// Each octet from position start to the end as the character U+0000-U+00FF of that value (an octet whose
// second digit is missing reads as 0).
std::u16string Hex8ToText(std::string_view hex, std::size_t start);
void Hex8ToTextTo(std::u16string& out, std::string_view hex, std::size_t start);

// True when every character is "0"-"9", except that the first may be "+". The empty text is a number.
bool IsPhoneNumber(std::u16string_view text);

// pc16bit when a code unit is above 0xFF, else pc8bit when one is 0x80-0xFF, else pc7bit.
TqpPduCoding DetectCoding(std::u16string_view text);

// A whole address field (length octet, type of address, value), TS 23.040 9.1.2.5.
//  - empty: "00" (no type octet), in both forms;
//  - a phone number: one leading "+" removed, type 91, digits swapped in pairs with F fill; the length
//    octet counts digits, or in the service-centre form the octets after it (ceil(digits/2) + 1).
//    "+12345678901" -> "0B912143658709F1";
//  - any other text: type D0, value PackSeptets(TextToGsm(text), 0), length = useful semi-octets
//    ceil(7k/4) (destination form) or the octets after the length octet (service-centre form).
// A length above 255 is written as its low 8 bits.
std::string EncodeAddress(std::u16string_view address, bool serviceCenter);
void EncodeAddressTo(std::string& out, std::u16string_view address, bool serviceCenter);

// The address text of a value of `digits` hex digits starting at position start (clipped to the text).
// Type (toa & 0xD0) == 0xD0: floor(4 * usefulLength / 7) GSM septets; otherwise swapped digit pairs, an
// "F" in the high place ending the number. No "+" is added; the signs * # a b c come out as A-E.
std::u16string DecodeAddress(std::string_view hex, std::size_t start, std::size_t digits, std::size_t usefulLength,
                             std::uint8_t typeOfAddress);
void DecodeAddressTo(std::u16string& out, std::string_view hex, std::size_t start, std::size_t digits,
                     std::size_t usefulLength, std::uint8_t typeOfAddress);

// Phone-book date "yyyy?MM?dd?HH?mm" (blanks around it ignored, any separators), seconds 0. 0 when a
// field is not a decimal number or the date or time is invalid. u"2011/10/19,07:16" -> 19.10.2011 07:16.
TDateTime ParseDateText(std::u16string_view text);

}  // namespace qp
