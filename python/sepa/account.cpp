// Account: the account holder of payments, mandates and statements.
#include <binding/classes.hpp>
#include <binding/errors.hpp>
#include <binding/publication.hpp>
#include <unordered_map>
#include <variant>

#include "sepa.hpp"

namespace zelvora::python::sepa {

namespace model = zelvora::sepa;

namespace {

// The core accounts that the core made (a stored mandate's debtor and
// creditor) to their live instances: one handed out twice is the same
// object. The instance's value registers it and its destruction (when the
// instance dies) removes it. An account the caller made comes back only
// through what holds it (held_account), so it needs no entry.
std::unordered_map<const model::Account*, PyObject*>& instances() {
    static auto* map = new std::unordered_map<const model::Account*, PyObject*>();
    return *map;
}

void register_instance(py::handle obj) {
    AccountRef* ref = value_if<AccountRef>(obj);
    ref->registered = true;
    instances()[ref->account.get()] = obj.ptr();
}

// The deleter of a core account held for the instance that was passed: it
// owns a reference to the instance and the instance's core account of that
// time (a second __init__ may give the instance another).
struct HeldInstance {
    PyObject* instance;
    std::shared_ptr<model::Account> account;
    void operator()(model::Account*) {
        // Past the interpreter's end nothing may be released any more.
        if (!Py_IsInitialized()) return;
        // The last copy may go in code that released the GIL.
        PyGILState_STATE gil = PyGILState_Ensure();
        Py_CLEAR(instance);
        PyGILState_Release(gil);
        account.reset();
    }
};

model::AccountId account_id(py::handle iban) {
    if (PyUnicode_Check(iban.ptr())) return zelvora::core::Text(text_view(iban));
    std::vector<zelvora::core::Text> items;
    if (PyTuple_Check(iban.ptr()))
        items.reserve(static_cast<std::size_t>(PyTuple_GET_SIZE(iban.ptr())));
    for (auto item : iban) items.emplace_back(text_view(item));
    return items;
}

model::SignatureDate signature_date(py::handle value) {
    if (PyUnicode_Check(value.ptr())) return zelvora::core::Text(text_view(value));
    if (is_datetime(value)) return datetime(value);
    return date(value);
}

// The construction slot: Account(iban, name) made by Account itself, with a
// text or a tuple of texts and a text, goes straight to the core account;
// the declared __init__ would pass these unchanged. Anything else goes the
// host's way.
initproc host_init = nullptr;

bool plain_id(PyObject* iban) {
    if (PyUnicode_CheckExact(iban)) return true;
    if (!PyTuple_CheckExact(iban)) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(iban); ++i)
        if (!PyUnicode_CheckExact(PyTuple_GET_ITEM(iban, i))) return false;
    return true;
}

int fast_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    const ClassInfo& info = class_info<AccountRef>();
    auto* h = reinterpret_cast<InstanceHeader*>(self);
    if (Py_TYPE(self) == info.python_type && !h->value && (!kwargs || !PyDict_GET_SIZE(kwargs)) &&
        PyTuple_GET_SIZE(args) == 2) {
        PyObject* iban = PyTuple_GET_ITEM(args, 0);
        PyObject* name = PyTuple_GET_ITEM(args, 1);
        if (plain_id(iban) && PyUnicode_CheckExact(name)) {
            try {
                auto account = std::make_shared<model::Account>(account_id(iban), text_view(name));
                h->value = new (reinterpret_cast<char*>(self) + info.value_offset)
                    AccountRef(std::move(account));
                h->info = &info;
                return 0;
            } catch (...) {
                set_python_error_from_current_exception();
                return -1;
            }
        }
    }
    return host_init(self, args, kwargs);
}

}  // namespace

AccountRef::~AccountRef() {
    if (account && registered) instances().erase(account.get());
}

py::object account_object(const std::shared_ptr<model::Account>& account) {
    if (!account) return py::none();
    // The instance held with it, unless a second __init__ gave that one
    // another core account since.
    if (const auto* held = std::get_deleter<HeldInstance>(account)) {
        const AccountRef* now = value_if<AccountRef>(held->instance);
        if (now && now->account == account)
            return py::reinterpret_borrow<py::object>(held->instance);
    }
    auto& live = instances();
    if (auto it = live.find(account.get()); it != live.end())
        return py::reinterpret_borrow<py::object>(it->second);
    py::object made = new_instance(AccountRef{account});
    register_instance(made);
    return made;
}

std::shared_ptr<model::Account> account_of(py::handle obj) {
    const AccountRef* ref = value_if<AccountRef>(obj);
    return ref ? ref->account : nullptr;
}

std::shared_ptr<model::Account> held_account(py::handle obj) {
    const AccountRef* ref = value_if<AccountRef>(obj);
    if (!ref) return nullptr;
    Py_INCREF(obj.ptr());
    return std::shared_ptr<model::Account>(ref->account.get(),
                                           HeldInstance{obj.ptr(), ref->account});
}

void bind_account(py::module_&) {
    using namespace types;
    if (publish_if_bound<AccountRef>()) return;
    const Spec text_or_none_spec{str(), none()};
    Class<AccountRef> cls(module_name, "Account", "Account class",
                          {.dict = true, .weakrefs = true});
    cls.init("Initializes the account instance.")
        .param("iban", Spec{str()}.containers({tuple(), list()}, Spec{str()}))
        .param("name", Spec{str()})
        .param("country", py::none(), text_or_none_spec)
        .param("city", py::none(), text_or_none_spec)
        .param("postcode", py::none(), text_or_none_spec)
        .param("street", py::none(), text_or_none_spec)
        .call([](Self<AccountRef> self, py::object iban, std::string_view name,
                 std::optional<std::string> country, std::optional<std::string> city,
                 std::optional<std::string> postcode, std::optional<std::string> street) {
            auto account = std::make_shared<model::Account>(account_id(iban), name, country, city,
                                                            postcode, street);
            self.emplace(AccountRef{std::move(account)});
        });

    auto text_property = [&](const char* name, auto get, const char* doc) {
        cls.property(
            name, [get](const AccountRef& a) { return get(*a.account); }, doc);
    };
    text_property(
        "iban", [](const model::Account& a) { return a.iban(); },
        "The IBAN of this account (read-only).");
    text_property(
        "bic", [](const model::Account& a) { return a.bic(); },
        "The BIC of this account (read-only).");
    text_property(
        "name", [](const model::Account& a) { return a.name(); },
        "The name of the account holder (read-only).");
    text_property(
        "country", [](const model::Account& a) { return a.country(); },
        "The country of the account holder (read-only).");
    text_property(
        "city", [](const model::Account& a) { return a.city(); },
        "The city of the account holder (read-only).");
    text_property(
        "postcode", [](const model::Account& a) { return a.postcode(); },
        "The postcode of the account holder (read-only).");
    text_property(
        "street", [](const model::Account& a) { return a.street(); },
        "The street of the account holder (read-only).");

    auto set_ultimate_name = [](AccountRef& a, std::optional<std::string_view> name) {
        a.account->set_ultimate_name(name);
    };
    cls.method("set_ultimate_name", "Sets the ultimate name used for SEPA transactions.")
        .param("name", text_or_none_spec)
        .call(set_ultimate_name);
    cls.property(
           "ultimate_name", [](const AccountRef& a) { return a.account->ultimate_name(); },
           "The ultimate name used for SEPA transactions.")
        .setter()
        .param("name", text_or_none_spec)
        .call(set_ultimate_name);

    auto set_creditor_id = [](AccountRef& a, std::optional<std::string_view> cid) {
        a.account->set_creditor_id(cid);
    };
    cls.method("set_creditor_id", "Sets the creditor id of the account holder.")
        .param("cid", text_or_none_spec)
        .call(set_creditor_id);
    cls.property(
           "cid", [](const AccountRef& a) { return a.account->cid(); },
           "The creditor id of the account holder.")
        .setter()
        .param("cid", text_or_none_spec)
        .call(set_creditor_id);

    cls.method("set_mandate", "Sets the SEPA mandate for this account.")
        .param("mref", Spec{str()})
        .param("signed", Spec{str(), date(), datetime()})
        .param("recurrent", py::bool_(false), Spec{boolean()})
        .call([](AccountRef& a, std::string_view mref, py::object signed_on, bool recurrent) {
            return mandate_object(
                a.account->set_mandate(mref, signature_date(signed_on), recurrent));
        });
    cls.property(
        "mandate", [](const AccountRef& a) { return mandate_object(a.account->mandate()); },
        "The assigned mandate (read-only).");
    auto* type = reinterpret_cast<PyTypeObject*>(cls.type().ptr());
    host_init = std::exchange(type->tp_init, &fast_init);
    publish(cls.type());
}

}  // namespace zelvora::python::sepa
