#include <zelvora/ebics/tables.hpp>

#include <zelvora/core/version.hpp>

#include <mutex>

namespace zelvora::ebics {

namespace {

constexpr Namespace namespaces[] = {
    {"H000", "http://www.ebics.org/H000"}, {"xsi", "http://www.w3.org/2001/XMLSchema-instance"},
    {"S001", "http://www.ebics.org/S001"}, {"ds", "http://www.w3.org/2000/09/xmldsig#"},
    {"H003", "http://www.ebics.org/H003"}, {"H004", "urn:org:ebics:H004"},
};

constexpr OrderParamsPrefix order_params[] = {
    {"FUL", "FUL"}, {"FDL", "FDL"}, {"HVU", "HVU"}, {"HVD", "HVD"},
    {"HVZ", "HVZ"}, {"HVT", "HVT"}, {"HVE", "HVE"}, {"HVS", "HVS"},
};

constexpr std::string_view languages[] = {"fr", "en", "de"};

constexpr IniLetterText letter_texts[] = {
    {"HEADER", "EBICS lettre d'initialisation", "EBICS initialization letter",
     "EBICS-Initialisierungsbrief"},
    {"PAGE", "Page", "Page", "Seite"},
    {"CONTINUATION", "Suite à la page", "Continuation on page", "Fortsetzung auf Seite"},
    {"DATE", "Date", "Date", "Datum"},
    {"DATE_FORMAT", "%d.%m.%Y", "%Y-%m-%d", "%d.%m.%Y"},
    {"TIME", "Heure", "Time", "Uhrzeit"},
    {"TIME_FORMAT", "%H:%M:%S", "%H:%M:%S", "%H:%M:%S"},
    {"RECIPIENT", "Destinataire", "Recipient", "Empfänger"},
    {"USER_ID", "ID utilisateur", "User ID", "Teilnehmer-ID"},
    {"PARTNER_ID", "ID client", "Client ID", "Kunden-ID"},
    {"CAPTION_KEY_A", "Clé publique pour la signature électronique",
     "Public key for the electronic signature",
     "Öffentlicher Schlüssel für die elektronische Unterschrift"},
    {"CAPTION_CERT_A", "Certificat pour la signature électronique",
     "Certificate for the electronic signature", "Zertifikat für die elektronische Unterschrift"},
    {"CAPTION_KEY_X", "Clé publique pour l'authentification", "Public authentication key",
     "Öffentlicher Authentifikationsschlüssel"},
    {"CAPTION_CERT_X", "Certificat pour l'authentification", "Certificate for authentication",
     "Authentifikationszertifikat"},
    {"CAPTION_KEY_E", "Clé publique pour le chiffrement", "Public encryption key",
     "Öffentlicher Verschlüsselungsschlüssel"},
    {"CAPTION_CERT_E", "Certificat pour le chiffrement", "Certificate for encryption",
     "Verschlüsselungszertifikat"},
    {"EXPONENT", "Exposant", "Exponent", "Exponent"},
    {"MODULUS", "Modulo", "Modulus", "Modulus"},
    {"BIT", "Bit", "bit", "Bit"},
    {"HASH", "Hash", "Hash", "Hash"},
    {"CONFIRM_INI",
     "Je confirme par la présente la clé publique ci-dessus\npour ma signature électronique.",
     "I hereby confirm the above public key for my electronic signature.",
     "Ich bestätige hiermit den obigen öffentlichen Schlüssel\nfür meine elektronische "
     "Unterschrift."},
    {"CONFIRM_HIA", "Je confirme par la présente la clé publique ci-dessus\npour ma accès EBICS.",
     "I hereby confirm the above public keys for my EBICS account.",
     "Ich bestätige hiermit die obigen öffentlichen Schlüssel\nfür meinen EBICS-Zugang."},
    {"CITY", "Lieu", "City", "Ort"},
    {"NAME", "Nom", "Name", "Name"},
    {"COMPANY", "Entreprise", "Company", "Firma"},
    {"SIGNATURE", "Signature", "Signature", "Unterschrift"},
};

}  // namespace

core::Text product_name(std::string_view version) {
    return "PyZelVora " + std::string(version) + ", tamrel";
}

const core::Text& product_name() {
    static const core::Text name = product_name(core::version);
    return name;
}

std::span<const Namespace> xml_namespaces() { return namespaces; }

std::optional<std::string_view> xml_namespace(std::string_view prefix) {
    for (const auto& entry : namespaces)
        if (entry.prefix == prefix) return entry.uri;
    return std::nullopt;
}

std::span<const Namespace> protocol_versions() { return std::span(namespaces).subspan(4); }

std::span<const OrderParamsPrefix> distinct_order_params() { return order_params; }

namespace {

using PrefixTable = std::vector<std::pair<core::Text, core::Text>>;

struct PrefixesInUse {
    PrefixesInUse() {
        for (const auto& entry : order_params) table.emplace_back(entry.order_type, entry.prefix);
    }
    std::mutex mutex;
    PrefixTable table;
};

PrefixesInUse& prefixes_in_use() {
    static PrefixesInUse in_use;
    return in_use;
}

}  // namespace

core::Text order_params_prefix(std::string_view order_type) {
    auto& in_use = prefixes_in_use();
    std::lock_guard lock(in_use.mutex);
    for (const auto& [type, prefix] : in_use.table)
        if (type == order_type) return prefix;
    return "Standard";
}

void set_order_params_prefixes(PrefixTable table) {
    auto& in_use = prefixes_in_use();
    std::lock_guard lock(in_use.mutex);
    if (in_use.table != table) in_use.table = std::move(table);
}

std::span<const std::string_view> ini_letter_languages() { return languages; }

std::span<const IniLetterText> ini_letter_texts() { return letter_texts; }

std::optional<std::string_view> ini_letter_text(std::string_view language, std::string_view key) {
    for (const auto& entry : letter_texts) {
        if (entry.key != key) continue;
        if (language == "fr") return entry.fr;
        if (language == "en") return entry.en;
        if (language == "de") return entry.de;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace zelvora::ebics
