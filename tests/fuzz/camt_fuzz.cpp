// Fuzz target of the camt reader: parse, then read every entry and every
// detail of its batches. Only the core's own errors may come out.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include <zelvora/core/error.hpp>
#include <zelvora/sepa/camt.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using zelvora::sepa::CamtDocument;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        // The same document once more as its own camt.054 notification.
        std::shared_ptr<const CamtDocument> document;
        try {
            document = std::make_shared<const CamtDocument>(
                zelvora::sepa::CamtInput{input, true},
                std::vector<zelvora::sepa::CamtInput>{{input, true}});
        } catch (const zelvora::core::TypeError&) {
            document = std::make_shared<const CamtDocument>(zelvora::sepa::CamtInput{input, true});
        }
        auto entries = CamtDocument::entries(document);
        while (auto t = entries.next()) {
            if (!t->iter_batch) continue;
            auto pass = t->iter_batch->pass();
            while (pass.next()) {
            }
        }
    } catch (const zelvora::core::Error&) {
    }
    return 0;
}
