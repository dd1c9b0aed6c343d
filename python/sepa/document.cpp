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
    static PyObject* const amount_name = PyUnicode_InternFromString("Amount");
    static PyObject* const places_name = PyUnicode_InternFromString("decimal_places");
    // The places last read, kept while the class's version tag stays: any
    // assignment to the class or a base gives it a new tag. Only an exact int
    // found in a class of the plain metaclass is kept, which reading again
    // would give unchanged.
    static PyTypeObject* cached_type = nullptr;  // borrowed: tags are never reused
    static unsigned int cached_version = 0;
    static int cached_places = 0;
    model::AmountSettings settings;
    py::object cls =
        py::reinterpret_steal<py::object>(PyObject_GetAttr(sepa_module().ptr(), amount_name));
    if (!cls) throw py::error_already_set();
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    auto plain = [&] {
        return PyType_Check(cls.ptr()) && Py_TYPE(cls.ptr()) == &PyType_Type &&
               PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG);
    };
    if (type == cached_type && plain() && type->tp_version_tag == cached_version) {
        settings.decimal_places = cached_places;
        return settings;
    }
    py::object places = cls.attr(places_name);
    settings.decimal_places = decimal_places_of(places);
    if (plain() && PyLong_CheckExact(places.ptr()) &&
        _PyType_Lookup(type, places_name) == places.ptr()) {
        cached_type = type;
        cached_version = type->tp_version_tag;
        cached_places = settings.decimal_places;
    }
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

// The entry of a class table under the country of an IBAN (its first two
// characters, exactly as the account holds them), or a null object.
py::object country_entry(py::handle table, std::string_view iban) {
    py::str country = to_str(iban.substr(0, 2));
    PyObject* entry = PyObject_GetItem(table.ptr(), country.ptr());
    if (entry) return py::reinterpret_steal<py::object>(entry);
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
    PyErr_Clear();
    return py::object();
}

// The class tables of a kind, read through the document's class so that a
// subclass's own tables count: those the construction of a document for the
// local account needs.
model::LocalTables class_tables(py::handle cls, const model::Account& local,
                                const std::optional<std::string_view>& scheme,
                                const std::optional<std::string_view>& currency) {
    model::LocalTables tables;
    std::string_view iban = local.iban();
    py::object schemes = cls.attr("_PAIN_SCHEMES");
    if (!scheme || scheme->empty()) {
        py::object name = country_entry(schemes, iban);
        tables.schemes.default_scheme = text(name ? name : schemes[py::str("DEFAULT")]);
    }
    tables.schemes.type = text(schemes[py::str("TYPE")]);
    for (auto version : schemes[py::str("VERSIONS")])
        tables.schemes.versions.emplace_back(text_view(version));
    if (!currency || currency->empty()) {
        py::object code = country_entry(cls.attr("_CURRENCIES"), iban);
        tables.currency = code ? text(code) : "EUR";
    }
    return tables;
}

// How the class's _OIN table identifies the initiating party of a local
// account: 'P' private, 'O' organisation, none.
std::optional<char> initiating_party_id(py::handle cls, const model::Account& local) {
    py::object kind = country_entry(cls.attr("_OIN"), local.iban());
    if (!kind) return std::nullopt;
    return PyUnicode_Check(kind.ptr()) && text_view(kind) == "P" ? 'P' : 'O';
}

// The library's country table as the host's mapping.
py::dict country_table(std::span<const model::CountryEntry> entries) {
    py::dict table;
    for (const auto& e : entries) table[to_str(e.country)] = to_str(e.value);
    return table;
}

py::dict scheme_table(const model::PainSchemes& schemes) {
    py::tuple versions(schemes.versions.size());
    for (std::size_t i = 0; i < schemes.versions.size(); ++i)
        versions[i] = to_str(schemes.versions[i]);
    py::dict table;
    table["DEFAULT"] = to_str(schemes.default_scheme);
    table["TYPE"] = to_str(schemes.type);
    table["VERSIONS"] = versions;
    return table;
}

std::shared_ptr<model::Account> account_argument(py::handle account) {
    auto a = held_account(account);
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
    if (is_datetime(value)) return datetime(value);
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

// A document of the kind for self's class, stored in self.
template <class Kind, class Ref>
void construct(Self<Ref>& self, py::handle account, std::string_view type, long long cutoff,
               bool batch, std::optional<std::string_view> cat_purpose,
               std::optional<std::string_view> scheme, std::optional<std::string_view> currency) {
    auto local = account_argument(account);
    py::handle cls = py::type::handle_of(self.object());
    model::LocalTables tables = class_tables(cls, *local, scheme, currency);
    if constexpr (std::is_same_v<Kind, model::CreditTransfer>)
        tables.initiating_party_id = initiating_party_id(cls, *local);
    Ref ref;
    ref.doc = std::make_shared<Kind>(std::move(local), type, cutoff, batch,
                                     optional_text(cat_purpose), optional_text(scheme),
                                     optional_text(currency), host_environment(), &tables);
    self.emplace(std::move(ref));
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
            construct<Kind>(self, account, type, cut, batch, cat_purpose, scheme, currency);
        });
}

void bind_base(py::module_&) {
    Class<DocumentRef> cls(module_name, "SEPADocument", "Base class of SEPA documents.",
                           {.dict = true, .weakrefs = true});
    cls.attr("_OIN", country_table(model::Document::initiating_party_ids()));
    cls.attr("_CURRENCIES", country_table(model::Document::currencies()));
    py::object base_type = cls.type();
    cls.static_method("__new__").param("cls").var_positional("args").var_keyword("kwargs").call(
        [base = base_type.ptr()](py::object type, py::tuple, py::dict) -> py::object {
            if (type.ptr() == base)
                throw py::type_error("SEPADocument cannot instantiated directly");
            // The host's own refusals of object.__new__ for a wrong first argument.
            if (!PyType_Check(type.ptr()))
                throw py::type_error("SEPADocument.__new__(X): X is not a type object (" +
                                     std::string(Py_TYPE(type.ptr())->tp_name) + ")");
            auto* made_type = reinterpret_cast<PyTypeObject*>(type.ptr());
            if (!PyType_IsSubtype(made_type, reinterpret_cast<PyTypeObject*>(base)))
                throw py::type_error("SEPADocument.__new__(" + std::string(made_type->tp_name) +
                                     "): " + made_type->tp_name +
                                     " is not a subtype of SEPADocument");
            // The instance as the object type makes it: without a document yet.
            PyObject* made = PyBaseObject_Type.tp_new(made_type, py::tuple().ptr(), nullptr);
            if (!made) throw py::error_already_set();
            return py::reinterpret_steal<py::object>(made);
        });
    // The base's own part of a kind's construction: the kind's first type;
    // the kinds' constructors declare and pass on their arguments.
    cls.init()
        .param("account")
        .param("cutoff")
        .param("batch")
        .param("cat_purpose")
        .param("scheme")
        .param("currency")
        .call([](Self<DocumentRef> self, py::object account, py::object cutoff, py::object batch,
                 py::object cat_purpose, py::object scheme, py::object currency) {
            // The core builds a document whole: by the constructor of its kind.
            struct Kind {
                PyTypeObject* type;
                const char* first;
            };
            for (Kind k : {Kind{class_info<CreditTransferRef>().python_type, "NORM"},
                           Kind{class_info<DirectDebitRef>().python_type, "CORE"}}) {
                if (k.type && PyObject_TypeCheck(self.object().ptr(), k.type)) {
                    py::handle(reinterpret_cast<PyObject*>(k.type))
                        .attr("__init__")(self.object(), account, k.first, cutoff, batch,
                                          cat_purpose, scheme, currency);
                    return;
                }
            }
            throw py::type_error("SEPADocument cannot instantiated directly");
        });
    cls.property(
        "pain_scheme", [](const DocumentRef& d) { return d.doc->pain_scheme(); },
        "The PAIN scheme version (read-only).");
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
        .call([](DocumentRef& d, py::object value) { d.doc->set_scl_check(truth(value)); });
    cls.method("__len__").call([](const DocumentRef& d) { return d.doc->size(); });
    cls.method("__bool__").call([](const DocumentRef&) { return true; });
    cls.method("__nonzero__").call([](const DocumentRef&) { return true; });
    cls.method("__iter__").call([](const DocumentRef& d) {
        py::list batches;
        for (const auto& b : d.doc->batches()) batches.append(batch_object(b));
        return py::iter(batches);
    });
    cls.method("add_transaction", "Adds a transaction to the document.")
        .param("account")
        .param("amount")
        .param("purpose")
        .param("eref")
        .param("ext_purpose")
        .param("due_date")
        .param("modality")
        .call([](DocumentRef& d, py::object account, py::object amount, py::object purpose,
                 py::object eref, py::object ext_purpose, py::object due_date,
                 py::object modality) {
            auto remote = account_argument(account);
            model::PaymentAmount value;
            if (PyFloat_Check(amount.ptr()) || amount_of(amount)) {
                value = amount_argument(amount);
            } else {
                // Any other value becomes an Amount in the document's currency.
                py::object made = sepa_module().attr("Amount")(amount, d.doc->currency());
                const model::Amount* a = amount_of(made);
                if (!a) throw py::type_error("amount must be of type float or Amount");
                value = *a;
            }
            auto optional = [](py::handle v) -> std::optional<core::Text> {
                if (v.is_none()) return std::nullopt;
                return text(v);
            };
            return transaction_object(d.doc->add(
                std::move(remote), std::move(value), purpose_argument(purpose), optional(eref),
                optional(ext_purpose), due_date_argument(due_date), text(modality)));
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
    cls.property(
        "_namespace", [](const DocumentRef& d) { return d.doc->xml_namespace(); },
        "The XML namespace of the rendered message (read-only).");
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
    cls.attr("_PAIN_SCHEMES", scheme_table(Kind::schemes));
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
    cls.method("render", render_doc).call([](Self<Ref> self) {
        const auto& kind = static_cast<const Kind&>(*self->doc);
        return py::bytes(
            kind.render(initiating_party_id(py::type::handle_of(self.object()), *kind.account())));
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
