// PDUs captured from real phones and modems (AT+CMGR replies, kept whole under tests/data/pdu).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pdu/pdusms.h"
#include "testutil.h"

using namespace qp;

namespace {

const std::filesystem::path kData = QP_PDU_TESTDATA;

// The PDU line of an AT+CMGR exchange: the line after "+CMGR:".
std::string PduOf(const std::filesystem::path& dump)
{
    std::ifstream in(dump, std::ios::binary);
    std::string line;
    bool next = false;
    while (std::getline(in, line)) {
        // Dumps may use CRLF line ends, so the CR is dropped to leave only hex digits in the PDU.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (next) return line;
        // rfind at position 0 can only match at the start, so this tests whether the line begins
        // with +CMGR:. The line after it is the PDU, and a file without that header gives an empty
        // string.
        next = line.rfind("+CMGR:", 0) == 0;
    }
    return {};
}

std::vector<std::filesystem::path> Dumps(const char* folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(kData / folder))
        if (e.path().extension() == ".dump") files.push_back(e.path());
    // Sorting fixes the order in which files are checked and reported, since directory order is
    // unspecified.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(RealModem, EveryCapturedMessageDecodes)
{
    const auto files = Dumps("at-sms");
    // A minimum file count keeps a wrong or empty data folder from passing silently.
    ASSERT_GE(files.size(), 30u);
    for (const auto& f : files) {
        SCOPED_TRACE(f.filename().string());
        const std::string pdu = PduOf(f);
        ASSERT_FALSE(pdu.empty());
        TqpPduSms sms(true);
        sms.SetAsPDU(pdu);
        EXPECT_FALSE(sms.Error());
        EXPECT_FALSE(sms.IsEmpty());
        // A decoded record encodes again without trouble.
        EXPECT_FALSE(sms.AsPDU().empty());
    }
}

TEST(RealModem, KnownContents)
{
    struct Row {
        const char* file;
        std::u16string phone;
        std::u16string text;
        bool incoming;
        bool report;
    };
    const Row rows[] = {
        {"07.dump", u"358456709855", u"Test", true, false},
        {"15.dump", u"79168024812", u"Test", false, false},
        {"16.dump", u"1234", u"123456", false, false},
        {"14.dump", u"79168024812", u"\u0422\u0435\u0441\u0442 Test", false, false},
        {"34.dump", u"61439012244", u"", true, true},
        {"31.dump: empty destination with a type octet", u"", u"15:41 22/08/08       szczesliwy. ", false, false},
        {"42.dump: DCS FB with GSM text", u"94774705017", u"1917812300     22:30   RATTHI", true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        TqpPduSms sms(true);
        // Only the first seven characters name the file, so a row can add a description after
        // them.
        sms.SetAsPDU(PduOf(kData / "at-sms" / std::string(r.file).substr(0, 7)));
        ASSERT_FALSE(sms.Error());
        EXPECT_EQ(Narrow(sms.Phone()), Narrow(r.phone));
        EXPECT_EQ(Narrow(sms.Text()), Narrow(r.text));
        EXPECT_EQ(sms.Incoming(), r.incoming);
        EXPECT_EQ(sms.Report(), r.report);
    }
}

TEST(RealModem, BrokenRepliesNeverCrash)
{
    const auto files = Dumps("at-sms-failing");
    ASSERT_GE(files.size(), 10u);
    for (const auto& f : files) {
        SCOPED_TRACE(f.filename().string());
        const std::string pdu = PduOf(f);
        TqpPduSms sms(true);
        sms.SetAsPDU(pdu);
        // Only a PDU shorter than four hex characters counts as an error. Longer damaged ones
        // decode partly and never yield more text characters than there are hex characters.
        EXPECT_EQ(sms.Error(), pdu.size() < 4);
        EXPECT_LE(sms.Text().size(), pdu.size());
        // Every prefix of a broken PDU (a reply cut off anywhere) is safe as well.
        for (std::size_t n = 0; n <= pdu.size(); ++n) {
            sms.SetAsPDU(std::string_view(pdu).substr(0, n));
            ASSERT_EQ(sms.Error(), n < 4) << n;
        }
    }
}

}  // namespace
