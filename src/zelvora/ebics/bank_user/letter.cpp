// The INI and HIA letters: three pages of text (INI for key A, HIA for keys X
// and E) in French, English or German, laid out by the PDF writer.
#include <cstdlib>
#include <ctime>

#include <zelvora/core/codec.hpp>
#include <zelvora/core/error.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/core/version.hpp>
#include <zelvora/ebics/bank_user/user.hpp>
#include <zelvora/ebics/keyring/key_file.hpp>
#include <zelvora/ebics/tables.hpp>
#include <zelvora/pdf/writer.hpp>

namespace zelvora::ebics::bank_user {

namespace {

std::size_t length(std::string_view text) { return core::code_points(text).size(); }

// Left-aligned in a field of width characters.
core::Text pad(std::string_view text, std::size_t width) {
    core::Text out(text);
    for (std::size_t n = length(text); n < width; ++n) out.push_back(' ');
    return out;
}

core::Text format_time(const std::tm& when, std::string_view format) {
    char buffer[64];
    std::size_t n = std::strftime(buffer, sizeof buffer, core::Text(format).c_str(), &when);
    return core::Text(buffer, n);
}

// The language part of the system's default locale, as the host reads it.
core::Text locale_language() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG", "LANGUAGE"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string_view locale(value);
        if (name == std::string_view("LANGUAGE")) locale = locale.substr(0, locale.find(':'));
        if (locale == "C" || locale == "POSIX") return {};
        return core::lower(locale.substr(0, locale.find_first_of("_.@")));
    }
    return {};
}

core::Text choose_language(std::optional<std::string_view> lang) {
    const auto languages = ini_letter_languages();
    if (lang && !lang->empty()) {
        const core::Text wanted = core::lower(*lang);
        for (auto code : languages)
            if (code == wanted) return wanted;
        core::Text list;
        for (auto code : languages) list += (list.empty() ? "" : ", ") + core::Text(code);
        throw core::ValueError("language must be one of " + list);
    }
    const core::Text system = locale_language();
    for (auto code : languages)
        if (code == system) return system;
    return "en";
}

core::Text hex_blocks(std::string_view hex) { return core::block_format(hex, 2, "  ", 64, "0"); }

core::Text repeat(char c, std::size_t n) { return core::Text(n, c); }

class Letter {
  public:
    Letter(std::string_view language, const EbicsUser& user, std::string_view bankname)
        : language_(language), user_(user), bankname_(bankname) {
        std::time_t now = std::time(nullptr);
        localtime_r(&now, &now_);
        for (auto key : {"DATE", "TIME", "RECIPIENT", "USER_ID", "PARTNER_ID"})
            label_width_ = std::max(label_width_, length(t(key)) + 3);
    }

    std::string_view t(std::string_view key) const { return *ini_letter_text(language_, key); }

    core::Text label(std::string_view key, std::string_view value) const {
        return pad(t(key), label_width_) + core::Text(value);
    }

    std::vector<core::Text> page(const keys::EbicsKey& key) const {
        const char letter = key.version()[0];
        core::Text heading, closing;
        if (letter == 'A') {
            heading = core::Text(t("HEADER")) + " (INI)";
            closing = t("CONFIRM_INI");
        } else if (letter == 'X') {
            heading = core::Text(t("HEADER")) + " (HIA) - " + core::Text(t("PAGE")) + " 1/2";
            closing = "\n\n" + core::Text(t("CONTINUATION")) + " 2 ...";
        } else {
            heading = core::Text(t("HEADER")) + " (HIA) - " + core::Text(t("PAGE")) + " 2/2";
            closing = t("CONFIRM_HIA");
        }
        std::vector<core::Text> lines{heading, repeat('=', length(heading)), "",
                                      label("DATE", format_time(now_, t("DATE_FORMAT"))),
                                      label("TIME", format_time(now_, t("TIME_FORMAT"))),
                                      label("RECIPIENT", bankname_),
                                      label("USER_ID", user_.userid()),
                                      label("PARTNER_ID", user_.partnerid()), "", ""};
        const std::string caption_key = std::string(1, letter);
        if (const auto chain = key.cert_chain(); !chain.empty()) {
            const auto& cert = *chain.front();
            const core::Text caption =
                core::Text(t("CAPTION_CERT_" + caption_key)) + " (" + key.version() + ")";
            lines.insert(lines.end(), {caption, repeat('-', length(caption)), "", cert.pem(), "",
                                       core::Text(t("HASH")) + " (SHA-256)", "",
                                       hex_blocks(cert.fingerprint())});
        } else {
            const core::Text caption =
                core::Text(t("CAPTION_KEY_" + caption_key)) + " (" + key.version() + ")";
            auto bits = [&](std::string_view name, const core::Text& hex) {
                return core::Text(t(name)) + " (" + std::to_string(4 * hex.size()) + " " +
                       core::Text(t("BIT")) + ")";
            };
            lines.insert(lines.end(),
                         {caption, repeat('-', length(caption)), "", bits("EXPONENT", key.exp().hex),
                          "", hex_blocks(key.exp().hex), "", bits("MODULUS", key.mod().hex), "",
                          hex_blocks(key.mod().hex), "", core::Text(t("HASH")) + " (SHA-256)", "",
                          hex_blocks(key.hash().hex)});
        }
        lines.insert(lines.end(), {"", "", closing, "", ""});
        if (letter != 'X') {
            const core::Text rule = repeat('_', 23);
            lines.insert(lines.end(),
                         {"", rule + "  " + rule + "  " + rule,
                          pad(core::Text(t("CITY")) + "/" + core::Text(t("DATE")), 25) +
                              pad(core::Text(t("NAME")) + "/" + core::Text(t("COMPANY")), 25) +
                              pad(t("SIGNATURE"), 25),
                          ""});
        }
        return lines;
    }

  private:
    core::Text language_;
    const EbicsUser& user_;
    core::Text bankname_;
    std::tm now_{};
    std::size_t label_width_ = 0;
};

core::Text join(const std::vector<core::Text>& lines) {
    core::Text out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

// Lines as the host's splitlines() counts them: a final line break opens none.
std::size_t line_count(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) n += c == '\n';
    return n + (!text.empty() && text.back() != '\n');
}

}  // namespace

std::optional<core::Bytes> EbicsUser::create_ini_letter(std::string_view bankname,
                                                        std::optional<std::string_view> path,
                                                        std::optional<std::string_view> lang) const {
    const KeySetRef current = keys();
    auto a = find_key(*current, "A"), x = find_key(*current, "X"), e = find_key(*current, "E");
    if (current->size() != 3 || !a || !x || !e) throw core::RuntimeError("not all keys available");
    const Letter letter(choose_language(lang), *this, bankname);

    std::vector<core::Text> pages;
    std::size_t most = 0;
    for (const auto& key : {a, x, e}) {
        pages.push_back(join(letter.page(*key)));
        most = std::max(most, line_count(pages.back()));
    }
    const double line_height = 260.0 / static_cast<double>(most - 1);

    // Each page text ends with a line break already: one more between the
    // pages would add a blank line at the foot of the longest page, which
    // then spills onto a page of its own.
    core::Text text;
    for (const auto& page : pages) text += (text.empty() || text.back() == '\n' ? "" : "\n") + page;

    pdf::FPDF pdf;
    pdf.append_text(text, "Courier", 10, "I", line_height);
    pdf.set_title(letter.t("HEADER"));
    pdf.set_subject(core::Text(letter.t("PARTNER_ID")) + ": " + partnerid_ + " / " +
                    core::Text(letter.t("USER_ID")) + ": " + userid_);
    pdf.set_creator("PyZelvora " + core::Text(core::version));
    if (path && !path->empty()) {
        keyring::write_file(core::Text(*path), pdf.output());
        return std::nullopt;
    }
    return pdf.output();
}

}  // namespace zelvora::ebics::bank_user
