// Fuzz target: arbitrary bytes as a phone-book text file (byte-order marks, UTF-8, windows-1251, quoted
// and bracketed fields, name suffixes, indices that are not numbers or negative), then what a program does
// with the loaded book: save it again and load that, copy it, look for a pattern, find a free index.
// Only assertion: no crash, no undefined behaviour, no leak; a saved book loads back with as many records.
#include "gsm/qpphonebook.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    qp::TqpPhoneBook book;
    book.LoadFromBytes(bytes);

    qp::TqpPhoneBook again;
    again.LoadFromBytes(book.SaveToBytes());
    if (again.Count() != book.Count()) std::abort();

    qp::TqpPhoneBook copy;
    copy.Assign(&book);
    if (copy.Count() != book.Count()) std::abort();

    const QString pattern = book.Count() > 0 ? book.Records(0).Caption() : QStringLiteral("*");
    for (int32_t i = 0; i < book.Count(); ++i) (void)book.Records(i).IsMatchPattern(pattern, i % 2 == 0, true, true);
    int32_t position = 0;
    (void)book.GetFirstAvailableIndex(position);
    book.AddRecord(-1, QStringLiteral("+1"), QStringLiteral("x/M"));
    if (book.Count() > 0) book.Delete(0);
    return 0;
}
