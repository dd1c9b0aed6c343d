// MandateManager: a creditor's store of mandate forms. The image library
// handles scanned pages; the core does the rest.
#include <zelvora/core/error.hpp>
#include <zelvora/core/time.hpp>
#include <zelvora/sepa/mandates/manager.hpp>

#include <binding/classes.hpp>
#include <binding/convert.hpp>
#include <binding/publication.hpp>

#include <ctime>
#include <optional>
#include <string>

#include "sepa.hpp"

namespace zelvora::python::sepa {

namespace {

namespace mandates = zelvora::sepa::mandates;

struct ManagerRef {
    std::shared_ptr<mandates::MandateManager> store;
    py::object account;  // the caller's Account itself
};

py::object account_class() {
    return py::reinterpret_borrow<py::object>(
        reinterpret_cast<PyObject*>(class_info<AccountRef>().python_type));
}

// MANDATE_TEMPLATES as the module holds it now: entries an application adds count.
mandates::FormTexts module_form_texts() {
    return [](const std::string& scheme, const std::string& lang) -> std::optional<core::Text> {
        py::object table = py::module_::import(module_name).attr("MANDATE_TEMPLATES");
        py::object texts = table[py::str(scheme)];
        py::str key(lang);
        if (!texts.contains(key)) return std::nullopt;
        return text(texts[key]);
    };
}

core::Date today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return core::Date::make(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// A date, a date-time or ISO text as a core value; none for None and empty text.
core::DateValue date_value(py::handle value) {
    if (value.is_none()) return {};
    if (PyUnicode_Check(value.ptr())) return core::parse_iso8601(text_view(value));
    if (py::isinstance(value, types::datetime())) return datetime(value);
    return date(value);
}

// The last execution as the record keeps it: the host's ISO form of the value.
std::optional<core::Text> executed_text(py::handle value) {
    if (value.is_none()) return std::nullopt;
    if (PyUnicode_Check(value.ptr())) {
        if (PyUnicode_GetLength(value.ptr()) == 0) return std::nullopt;
        return text(to_date_value(core::parse_iso8601(text_view(value))).attr("isoformat")());
    }
    return text(value.attr("isoformat")());
}

// The scanned page made grey, shrunk, scanned for its reference when none is
// given, turned upright and encoded as a bilevel PNG.
mandates::ScannedPage scanned_page(const std::string& document, std::optional<std::string>& mref) {
    py::object library = image_library();
    if (library.is_none()) throw core::RuntimeError("python imaging library not available");
    py::object img = library.attr("open")(document).attr("convert")("L");
    auto [width, height] = img.attr("size").cast<std::pair<long, long>>();
    bool shrink = false;
    if (width > 1654) {
        height = static_cast<long>(static_cast<double>(height) * (1654.0 / static_cast<double>(width)));
        width = 1654;
        shrink = true;
    }
    if (height > 2339) {
        width = static_cast<long>(static_cast<double>(width) * (2339.0 / static_cast<double>(height)));
        height = 2339;
        shrink = true;
    }
    if (shrink) img = img.attr("resize")(py::make_tuple(width, height));
    if (!mref || mref->empty()) {
        py::tuple found = scan_image(img);
        mref = found[0].is_none() ? std::nullopt : std::optional<std::string>(text(found[0]));
        if (py::cast<bool>(found[1])) img = img.attr("rotate")(180);
    }
    img = img.attr("convert")("1");
    py::object stream = py::module_::import("io").attr("BytesIO")();
    img.attr("save")(stream, "PNG");
    return {bytes(stream.attr("getvalue")()), static_cast<std::size_t>(width), static_cast<std::size_t>(height)};
}

// A reference that is not ASCII after upper-casing is refused by the path
// derivation with the encoder's text; the host's encoder raises its own kind
// of error for it (UnicodeEncodeError), with that text.
template <class Call>
auto for_reference(std::string_view mref, Call call) {
    try {
        return call();
    } catch (const core::UnicodeError&) {
        py::object upper = to_str(mref).attr("upper")();
        if (PyObject* ascii = PyUnicode_AsASCIIString(upper.ptr())) {
            Py_DECREF(ascii);
            throw;  // not the reference's error
        }
        throw py::error_already_set();
    }
}

}  // namespace

void bind_mandates(py::module_&) {
    using namespace types;
    if (publish_if_bound<ManagerRef>()) return;
    const Spec text_or_none{str(), none()};
    const Spec date_like{str(), date(), datetime(), none()};
    Class<ManagerRef> cls(module_name, "MandateManager",
                          "The MandateManager manages all SEPA mandates that are required for\n"
                          "SEPA direct debit transactions. It stores all mandates as PDF files\n"
                          "in a given directory.\n\n"
                          ".. warning::\n\n"
                          "    The MandateManager is still BETA. Don't use for production!",
                          {.dict = true, .weakrefs = true});
    cls.init("Initializes the mandate manager.\n\n"
             ":param path: The path where all mandates are stored.\n"
             ":param account: The creditor account with full address.")
        .param("path", Spec{str()})
        .param("account", Spec{account_class()})
        .call([](Self<ManagerRef> self, Path path, py::object account) {
            auto store = std::make_shared<mandates::MandateManager>(path, account_of(account));
            self.emplace(ManagerRef{std::move(store), std::move(account)});
        });
    cls.property(
        "path", [](const ManagerRef& m) { return m.store->path(); },
        "The path where all mandates are stored (read-only).");
    cls.property(
        "account", [](const ManagerRef& m) { return m.account; }, "The creditor account (read-only).");
    cls.property(
           "scl_check", [](const ManagerRef& m) { return m.store->scl_check(); },
           "Flag if remote accounts should be verified against the SEPA\n"
           "Clearing Directory. The initial value is True if the kontocheck\n"
           "library is available and the local account is a German one,\n"
           "otherwise False.")
        .setter()
        .param("value")
        .call([](ManagerRef& m, bool value) { m.store->set_scl_check(value); });

    cls.method("get_mandate", "Get a stored SEPA mandate.\n\n:param mref: The mandate reference.")
        .param("mref", Spec{str()})
        .call([](const ManagerRef& m, std::string_view mref) {
            return for_reference(mref, [&] { return mandate_object(m.store->get_mandate(mref)); });
        });
    cls.method("get_account", "Get the debtor account of a SEPA mandate.\n\n:param mref: The mandate reference.")
        .param("mref", Spec{str()})
        .call([](const ManagerRef& m, std::string_view mref) {
            return for_reference(mref, [&] { return account_object(m.store->get_account(mref)); });
        });
    cls.method("get_pdf", "Get the PDF document of a SEPA mandate.\n\n"
                          "All SEPA meta data is removed from the PDF.\n\n"
                          ":param mref: The mandate reference.\n"
                          ":param save_as: If given, it must be the destination path\n"
                          "    where the PDF file is saved.\n"
                          ":returns: The raw PDF data.")
        .param("mref", Spec{str()})
        .param("save_as", py::none(), text_or_none)
        .call([](const ManagerRef& m, std::string mref, std::optional<Path> save_as) {
            // The manager is held: a second __init__ meanwhile replaces m.
            auto store = m.store;
            core::Bytes pdf = for_reference(mref, [&] {
                py::gil_scoped_release release;
                return store->get_pdf(mref, save_as);
            });
            return to_bytes(pdf);
        });
    cls.method("add_mandate", "Adds a new SEPA mandate and creates the corresponding PDF file.\n"
                              "If :attr:`scl_check` is True, it is verified that a direct debit\n"
                              "transaction can be routed to the target bank.\n\n"
                              ":param account: The debtor account with full address.\n"
                              ":param mref: The mandate sequence number. If it is None, a new\n"
                              "    sequence number is generated.\n"
                              ":param signature: The full name of the account owner. If it is\n"
                              "    given, the mandate is signed.\n"
                              ":param recurrent: Flag whether this is a recurrent mandate or not.\n"
                              ":param b2b: Flag whether this is a B2B mandate or not.\n"
                              ":param lang: ISO 639-1 language code of the mandate to create.\n"
                              "    Defaults to the language of the account holder's country.\n"
                              ":returns: The created or passed mandate reference.")
        .param("account", Spec{account_class()})
        .param("mref", py::none(), text_or_none)
        .param("signature", py::none(), text_or_none)
        .param("recurrent", py::bool_(true), Spec{boolean()})
        .param("b2b", py::bool_(false), Spec{boolean()})
        .param("lang", py::none(), text_or_none)
        .call([](const ManagerRef& m, py::object account, std::optional<std::string> mref,
                 std::optional<std::string> signature, bool recurrent, bool b2b, std::optional<std::string> lang) {
            mandates::NewMandate mandate{std::move(mref), std::move(signature), recurrent, b2b, std::move(lang)};
            // The form texts are read from the module during the call, so the GIL stays held.
            return m.store->add_mandate(*account_of(account), mandate, module_form_texts());
        });
    cls.method("sign_mandate", "Signs a SEPA mandate.\n\n"
                               ":param document: The path to the signed document. It can either\n"
                               "    be an image or a PDF file.\n"
                               ":param mref: The mandate sequence number. If not given, it is\n"
                               "    read from the bar code of an image.\n"
                               ":param signed: The date of signature. If not given, today's\n"
                               "    date is used.\n"
                               ":returns: The mandate reference.")
        .param("document", Spec{str()})
        .param("mref", py::none(), text_or_none)
        .param("signed", py::none(), date_like)
        .call([](const ManagerRef& m, Path document, std::optional<std::string> mref, py::object signed_on) {
            mandates::require_document(document);
            const core::Date date = mandates::signing_date(
                PyUnicode_Check(signed_on.ptr()) && PyUnicode_GetLength(signed_on.ptr()) == 0
                    ? core::DateValue{}
                    : date_value(signed_on),
                today());
            if (mandates::is_pdf_document(document))
                return for_reference(mref.value_or(""), [&] {
                    return m.store->sign_mandate(mref.value_or(""), date, document);
                });
            mandates::ScannedPage page = scanned_page(document, mref);
            return for_reference(mref.value_or(""), [&] {
                return m.store->sign_mandate(mref.value_or(""), date, std::move(page));
            });
        });
    cls.method("update_mandate", "Updates the SEPA meta data of a mandate.\n\n"
                                 ":param mref: The mandate reference.\n"
                                 ":param executed: The last execution date. Can be a date object or\n"
                                 "    an ISO8601 formatted string.\n"
                                 ":param closed: Flag if this mandate is closed.")
        .param("mref", Spec{str()})
        .param("executed", py::none(), date_like)
        .param("closed", py::none(), Spec{boolean(), none()})
        .call([](const ManagerRef& m, std::string mref, py::object executed, std::optional<bool> closed) {
            const auto text = executed_text(executed);
            auto store = m.store;
            for_reference(mref, [&] {
                py::gil_scoped_release release;
                store->update_mandate(mref, text, closed);
            });
        });
    cls.method("archive_mandates", "Archives all closed SEPA mandates.\n\n"
                                   "Currently not implemented!\n\n"
                                   ":param zipfile: The path to a zip file.")
        .param("zipfile", Spec{str()})
        .call([](const ManagerRef& m, Path zipfile) { m.store->archive_mandates(zipfile); });
    publish(cls.type());
}

}  // namespace zelvora::python::sepa
