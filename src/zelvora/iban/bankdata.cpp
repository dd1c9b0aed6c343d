#include <zelvora/core/log.hpp>
#include <zelvora/iban/bankdata.hpp>

namespace zelvora::iban {

namespace {

// Set while the module loads, read-only afterwards.
std::shared_ptr<BankData> library_handle;
std::optional<core::Text> library_version;

}  // namespace

bool Routing::reachable(Scheme scheme) const {
    switch (scheme) {
        case Scheme::SCT:
            return sct;
        case Scheme::SDD:
            return sdd;
        case Scheme::COR1:
            return cor1;
        case Scheme::B2B:
            return b2b;
    }
    return false;
}

void load_bank_data(std::shared_ptr<BankData> library) {
    library_handle.reset();
    library_version.reset();
    auto log = core::get_logger("zelvora.iban");
    if (!library) {
        log.info("kontocheck not available");
        return;
    }
    auto version = library->version();
    // The version text is the whole message.
    log.info(version);
    library->load_table(2);
    if (!library->table_is_valid())
        log.warning("LUT file expired. The kontocheck package should be updated.");
    library_version = std::move(version);
    library_handle = std::move(library);
}

BankData* bank_data() noexcept { return library_handle.get(); }

const std::optional<core::Text>& kontocheck_version() noexcept { return library_version; }

}  // namespace zelvora::iban
