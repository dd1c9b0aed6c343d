// SEPADocument, the base of the payment documents, and its two kinds
// SEPACreditTransfer and SEPADirectDebit.
#include <binding/classes.hpp>
#include <binding/convert.hpp>
#include <binding/publication.hpp>
#include <limits>

#include "documents.hpp"
#include "sepa.hpp"

namespace zelvora::python::sepa {

namespace model = zelvora::sepa;

namespace {

struct DocumentRef {
    std::shared_ptr<model::Document> doc;
};
struct CreditTransferRef : DocumentRef {};
struct DirectDebitRef : DocumentRef {};

py::object& sepa_module() {
    static auto* module = new py::object();
    return *module;
}

// A code of one of the module's tables, which callers may change: looked up
// at the time of use.
bool in_module_table(const char* table, std::string_view code) {
    py::object mapping = sepa_module().attr(table);
    int found = PySequence_Contains(mapping.ptr(), to_str(code).ptr());
    if (found < 0) throw py::error_already_set();
    return found != 0;
}

}  // namespace

// The decimal places of the module's Amount class, read at each use; the
// default currency plays no part (a document's amounts carry its currency).
model::AmountSettings host_amount_settings() {
    model::AmountSettings settings;
    settings.decimal_places = decimal_places_of(sepa_module().attr("Amount").attr("decimal_places"));
    return settings;
}

namespace {

std::shared_ptr<const model::DocumentEnvironment> host_environment() {
    static const auto env = [] {
        auto e =
            std::make_shared<model::DocumentEnvironment>(*model::default_document_environment());
        // The decimal places of the module's Amount class, read at each use;
        // the default currency plays no part (a document's amounts carry its
        // currency).
        e->amount_settings = host_amount_settings;
        e->is_category_purpose = [](std::string_view c) {
            return in_module_table("CATEGORY_PURPOSE_CODES", c);
        };
        e->is_external_purpose = [](std::string_view c) {
            return in_module_table("EXTERNAL_PURPOSE_CODES", c);
        };
        return std::shared_ptr<const model::DocumentEnvironment>(e);
    }();
    return env;
}

std::shared_ptr<model::Account> account_argument(py::handle account) {
    auto a = account_of(account);
    if (!a) throw py::type_error("account must be of type 'Account'");
    return a;
}

model::PaymentAmount amount_argument(py::handle amount) {
    if (PyFloat_Check(amount.ptr())) return PyFloat_AsDouble(amount.ptr());
    if (const model::Amount* a = amount_of(amount)) return *a;
    throw py::type_error("amount must be of type float or Amount");
}

model::Purpose purpose_argument(py::handle purpose) {
    if (PyUnicode_Check(purpose.ptr())) return core::Text(text_view(purpose));
    std::vector<core::Text> items;
    for (auto item : purpose) items.emplace_back(text_view(item));
    return items;
}

model::DueDate due_date_argument(py::object value) {
    if (value.is_none()) return std::monostate{};
    if (PyLong_Check(value.ptr())) {
        // Beyond 64 bits no count of days reaches a date of the calendar.
        int overflow = 0;
        long long days = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        if (days == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow)
            days = overflow > 0 ? std::numeric_limits<long long>::max()
                                : std::numeric_limits<long long>::min();
        return static_cast<std::int64_t>(days);
    }
    if (PyUnicode_Check(value.ptr())) return core::Text(text_view(value));
    if (py::isinstance(value, types::datetime())) return datetime(value);
    return date(value);
}

std::optional<core::Text> optional_text(const std::optional<std::string_view>& v) {
    if (!v) return std::nullopt;
    return core::Text(*v);
}

// The declaration of add_transaction, the same for both kinds.
template <class D>
auto declare_add_transaction(D declared, py::handle account_type, py::handle amount_type) {
    using namespace types;
    Spec amount_spec = amount_type.is_none()
                           ? Spec{floating()}
                           : Spec{floating(), py::reinterpret_borrow<py::object>(amount_type)};
    return std::move(declared)
        .param("account", Spec{py::reinterpret_borrow<py::object>(account_type)})
        .param("amount", amount_spec)
        .param("purpose", Spec{str()}.containers({tuple(), list()}, Spec{str()}))
        .param("eref", py::none(), Spec{str()})
        .param("ext_purpose", py::none(), Spec{str()})
        .param("due_date", py::none(), Spec{integer(), str(), date(), datetime()});
}

template <class Kind, class Ref>
void declare_constructor(Class<Ref, DocumentRef>& cls, py::handle account_type,
                         std::initializer_list<const char*> kinds, long long cutoff,
                         const char* doc) {
    using namespace types;
    Spec kind_spec;
    {
        std::vector<py::object> literals;
        for (const char* k : kinds) literals.push_back(py::str(k));
        kind_spec = Spec{literals[0], literals[1]};
    }
    cls.init(doc)
        .param("account", Spec{py::reinterpret_borrow<py::object>(account_type)})
        .param("type", py::str(*kinds.begin()), kind_spec)
        .param("cutoff", py::int_(cutoff), Spec{integer()})
        .param("batch", py::bool_(true), Spec{boolean()})
        .param("cat_purpose", py::none(), Spec{str()})
        .param("scheme", py::none(), Spec{str()})
        .param("currency", py::none(), Spec{str()})
        .call([](Self<Ref> self, py::object account, std::string_view type, long long cut,
                 bool batch, std::optional<std::string_view> cat_purpose,
                 std::optional<std::string_view> scheme, std::optional<std::string_view> currency) {
            Ref ref;
            ref.doc = std::make_shared<Kind>(account_argument(account), type, cut, batch,
                                             optional_text(cat_purpose), optional_text(scheme),
                                             optional_text(currency), host_environment());
            self.emplace(std::move(ref));
        });
}

void bind_base(py::module_&) {
    Class<DocumentRef> cls(module_name, "SEPADocument", "Base class of SEPA documents.",
                           {.dict = true, .weakrefs = true});
    cls.init().var_positional("args").var_keyword("kwargs").call(
        [](Self<DocumentRef>, py::tuple, py::dict) -> void {
            throw py::type_error("SEPADocument cannot instantiated directly");
        });
    cls.property(
        "pain_scheme", [](const DocumentRef& d) { return d.doc->pain_scheme(); },
        "The PAIN scheme version (read-only).");
    cls.property(
        "_namespace", [](const DocumentRef& d) { return d.doc->xml_namespace(); },
        "The XML namespace of the rendered message (read-only).");
    cls.property(
        "message_id", [](const DocumentRef& d) { return d.doc->message_id(); },
        "The message id of this document (read-only).");
    cls.property(
        "account", [](const DocumentRef& d) { return account_object(d.doc->account()); },
        "The local account (read-only).");
    cls.property(
        "cutoff", [](const DocumentRef& d) { return d.doc->cutoff(); },
        "The cut-off time of the local bank (read-only).");
    cls.property(
        "batch", [](const DocumentRef& d) { return d.doc->batch(); },
        "Flag if batch mode is enabled (read-only).");
    cls.property(
        "cat_purpose", [](const DocumentRef& d) { return to_str_or_none(d.doc->cat_purpose()); },
        "The category purpose (read-only).");
    cls.property(
        "currency", [](const DocumentRef& d) { return d.doc->currency(); },
        "The ISO-4217 currency code (read-only).");
    cls.property(
           "scl_check", [](const DocumentRef& d) { return d.doc->scl_check(); },
           "Flag that tells whether remote accounts are verified against the SEPA Clearing\n"
           "Directory. Its initial value is True if the kontocheck library is available and\n"
           "the local account is German, otherwise False.")
        .setter()
        .param("value")
        .call([](DocumentRef& d, py::object value) {
            int truth = PyObject_IsTrue(value.ptr());
            if (truth < 0) throw py::error_already_set();
            d.doc->set_scl_check(truth != 0);
        });
    cls.method("__len__").call([](const DocumentRef& d) { return d.doc->size(); });
    cls.method("__bool__").call([](const DocumentRef&) { return true; });
    cls.method("__nonzero__").call([](const DocumentRef&) { return true; });
    cls.method("__iter__").call([](const DocumentRef& d) {
        py::list batches;
        for (const auto& b : d.doc->batches()) batches.append(batch_object(b));
        return py::iter(batches);
    });
    // The order type and file format follow the document's type; FUL unless
    // the local account is German.
    cls.method("send",
               "Sends the SEPA document using the given EBICS client.\n\n"
               ":param ebics_client: An instance of :class:`ebics.EbicsClient`.\n"
               ":param use_ful: Flag, whether to use the order type\n"
               "    :func:`ebics.EbicsClient.FUL` for uploading the document\n"
               "    or otherwise one of the suitable order types\n"
               "    :func:`ebics.EbicsClient.CCT`, :func:`ebics.EbicsClient.CDD`\n"
               "    or :func:`ebics.EbicsClient.CDB`. For new implementations\n"
               "    FUL should be used, if the bank supports it. By default\n"
               "    FUL is only used for non-German accounts.\n"
               ":returns: The EBICS order id.")
        .param("ebics_client")
        .param("use_ful", py::none(), Spec{types::boolean()})
        .call([](py::object self, py::object client, std::optional<bool> use_ful) -> py::object {
            const std::string type = text(self.attr("type"));
            bool ful;
            if (use_ful) {
                ful = *use_ful;
            } else {
                const std::string iban = text(self.attr("account").attr("iban"));
                ful = iban.rfind("DE", 0) != 0;
            }
            if (ful) {
                const char* code = type == "CORE" ? "sdd" : type == "B2B" ? "sbb" : "sct";
                py::object filetype =
                    py::str(std::string(code) + "." + text(self.attr("pain_scheme")));
                return client.attr("FUL")(filetype, self.attr("render")());
            }
            const char* order = type == "CORE" ? "CDD" : type == "B2B" ? "CDB" : "CCT";
            return client.attr(order)(self);
        });
    // Not published: kept alive here, reached as the base of the kinds.
    static auto* keep = new py::object(cls.type());
    (void)keep;
}

template <class Kind, class Ref>
void bind_kind(py::module_& module, const char* name, const char* doc,
               std::initializer_list<const char*> kinds, long long cutoff, const char* type_doc,
               const char* render_doc) {
    py::object account_type = module.attr("Account");
    py::object amount_type = py::getattr(module, "Amount", py::none());
    Class<Ref, DocumentRef> cls(module_name, name, doc, {.dict = true, .weakrefs = true});
    declare_constructor<Kind>(cls, account_type, kinds, cutoff, "Initializes the SEPA document.");
    cls.property(
        "type", [](const Ref& d) { return d.doc->type(); }, type_doc);
    declare_add_transaction(cls.method("add_transaction", "Adds a transaction to the document."),
                            account_type, amount_type)
        .call([](Ref& d, py::object account, py::object amount, py::object purpose,
                 std::optional<std::string_view> eref, std::optional<std::string_view> ext_purpose,
                 py::object due_date) {
            auto& kind = static_cast<Kind&>(*d.doc);
            return transaction_object(kind.add_transaction(
                account_argument(account), amount_argument(amount), purpose_argument(purpose),
                optional_text(eref), optional_text(ext_purpose), due_date_argument(due_date)));
        });
    cls.method("render", render_doc).call([](const Ref& d) {
        return py::bytes(static_cast<const Kind&>(*d.doc).render());
    });
    publish(cls.type());
}

}  // namespace

void bind_documents(py::module_& module) {
    sepa_module() = module;
    if (publish_if_bound<CreditTransferRef>()) {
        publish_if_bound<DirectDebitRef>();
        return;
    }
    bind_base(module);
    bind_kind<model::CreditTransfer, CreditTransferRef>(
        module, "SEPACreditTransfer", "SEPACreditTransfer class", {"NORM", "HIGH"}, 14,
        "The credit transfer priority type (read-only).",
        "Renders the SEPACreditTransfer document and returns it as XML.");
    bind_kind<model::DirectDebit, DirectDebitRef>(
        module, "SEPADirectDebit", "SEPADirectDebit class", {"CORE", "B2B"}, 36,
        "The direct debit type (read-only).",
        "Renders the SEPADirectDebit document and returns it as XML.");
}

}  // namespace zelvora::python::sepa
