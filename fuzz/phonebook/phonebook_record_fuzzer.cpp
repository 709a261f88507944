// Fuzz target: the phone-book record reply parser (+CPBR lines as devices write them) with any field
// layout, UCS2 hex fields included, and the date text of the result. The first four bytes give the
// layout (field numbers 0..109, as a driver row may hold them); the rest is the reply, one byte per
// character as it comes off the line. Only assertion: no crash, no undefined behaviour, no leak.
#include "gsm/qpphonebook.h"
#include "pdu/gsmalphabet.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    qp::TqpPhoneBookLayout layout{data[0] % 110, data[1] % 110, data[2] % 110, data[3] % 110};
    const QString reply = QString::fromLatin1(reinterpret_cast<const char*>(data + 4), qsizetype(size - 4));
    const auto entry = qp::ParsePhoneBookRecord(reply, layout);
    if (!entry) return 0;
    if (entry->phone.isEmpty() && entry->name.isEmpty()) std::abort();
    (void)qp::ParseDateText(entry->dateTime.toStdU16String());
    qp::TqpPhoneBook book;
    book.AddRecord(entry->index, entry->phone, entry->name);
    return 0;
}
