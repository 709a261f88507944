// Fuzz target: arbitrary bytes as a driver text (includes resolve among the built-in texts), then the
// same bytes as a received stream through the reply matcher, which must give exactly the result of the
// plain walk over the patterns in list order.
#include "at/atdriver.h"
#include "drivers/builtindrivers.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

// Reference matcher: every pattern in list order, stop at the first completion, then reset all.
int32_t ReferenceIsResponse(std::vector<qp::TCommEventNew>& patterns, uint8_t ch)
{
    for (size_t i = 0; i < patterns.size(); ++i) {
        if (patterns[i].IsEvent(ch)) {
            for (auto& p : patterns) p.Reset();
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

void FeedAndCompare(qp::TqpCustomATDriver& driver, std::string_view stream)
{
    std::vector<qp::TCommEventNew> reference;
    for (int32_t i = 0; i < driver.ResponseCount(); ++i) reference.push_back(driver.Responses(i));
    for (char c : stream) {
        auto ch = static_cast<uint8_t>(c);
        if (driver.IsResponse(ch) != ReferenceIsResponse(reference, ch)) std::abort();
    }
    for (int32_t i = 0; i < driver.ResponseCount(); ++i)
        if (driver.Responses(i).Reserved != reference[static_cast<size_t>(i)].Reserved) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Sometimes a tiny state table, so that the matcher also starts its table again mid-stream.
    qp::TqpCustomATDriver::SetMatcherStateLimit(size > 0 && (data[size - 1] & 1) ? 3 : 1024);
    qp::TqpCustomATDriver driver;
    driver.SetIncludeResolver(qp::drivers::IncludeResolver());
    driver.LoadFromString(bytes);
    for (int32_t i = 0; i < driver.CommandCount(); ++i) (void)driver.IndexOfCommand(0, driver.Commands(i).idOrder);

    FeedAndCompare(driver, bytes);
    if (size > 2) {
        driver.MoveResponses(static_cast<int8_t>(data[0]), data[1] % 40);
        FeedAndCompare(driver, bytes.substr(2));
    }
    driver.ApplyLoadOrder();
    FeedAndCompare(driver, bytes);

    // The field splitter on the raw text.
    std::u16string text = qp::AnsiToUnicode(bytes.substr(0, 512));
    for (int32_t n = 0; n < 6; ++n) (void)qp::ExtractField(text, n);

    // A built-in driver against the same stream.
    static auto nokia = qp::drivers::CreateBuiltinDriver(0);
    FeedAndCompare(*nokia, bytes);
    return 0;
}
