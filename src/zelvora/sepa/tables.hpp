// The SEPA module's code tables and mandate form texts. The module copies
// them into mutable mappings at load; these stored forms never change.
#pragma once

#include <span>
#include <string_view>

namespace zelvora::sepa {

// A four-character code and its one-line English description.
struct CodeEntry {
    std::string_view code;
    std::string_view description;
};

// Reason codes of returned, rejected, refunded or recalled payments.
std::span<const CodeEntry> return_codes() noexcept;
// Category purposes a payment document accepts.
std::span<const CodeEntry> category_purpose_codes() noexcept;
// Purposes a single transaction accepts.
std::span<const CodeEntry> external_purpose_codes() noexcept;

// The plain text of one mandate form: "CORE" or "B2B", a language code in
// lower case, and the text with its sixteen placeholders, a line feed
// before the first line and after the last.
struct MandateTemplate {
    std::string_view scheme;
    std::string_view language;
    std::string_view text;
};

// The stored texts: "de", "en", "es", "fr", "it", "nl" for each scheme.
std::span<const MandateTemplate> mandate_templates() noexcept;

// A country code whose form is that of a language ("at" reads "de").
struct LanguageAlias {
    std::string_view alias;
    std::string_view language;
};

// The aliases in the order the module adds them to each scheme.
std::span<const LanguageAlias> mandate_language_aliases() noexcept;

}  // namespace zelvora::sepa
