// EbicsBank: the bank as EBICS host, its public keys in use, and the hook
// _next_order_id through which an application supplies H003 order ids.
#include <binding/classes.hpp>
#include <binding/convert.hpp>
#include <binding/publication.hpp>
#include <zelvora/core/error.hpp>

#include "ebics.hpp"

namespace zelvora::python::ebics {

namespace bank_user = zelvora::ebics::bank_user;

namespace {

struct BankRef {
    std::shared_ptr<bank_user::EbicsBank> bank;
    py::object keyring;
};

py::dict pairs(const std::vector<std::pair<core::Text, core::Text>>& items) {
    py::dict out;
    for (const auto& [name, value] : items) out[to_str(name)] = to_str(value);
    return out;
}

}  // namespace

std::shared_ptr<bank_user::EbicsBank> bank_of(py::handle obj) {
    const BankRef* ref = value_if<BankRef>(obj);
    return ref ? ref->bank : nullptr;
}

void bind_bank(py::module_& module) {
    using namespace types;
    if (publish_if_bound<BankRef>()) return;
    Class<BankRef> cls(module_name, "EbicsBank", "EBICS bank representation", {.weakrefs = true});
    cls.init("Initializes the EBICS bank instance.\n\n"
             ":param keyring: An :class:`EbicsKeyRing` instance.\n"
             ":param hostid: The HostID of the bank.\n"
             ":param url: The URL of the EBICS server.")
        .param("keyring", Spec{module.attr("EbicsKeyRing")})
        .param("hostid", Spec{str()})
        .param("url", Spec{str()})
        .call([](Self<BankRef> self, py::object keyring, std::string_view hostid,
                 std::string_view url) {
            // The ring is waited for without the GIL, as in activate_keys.
            auto bank = without_gil([ring = keyring_of(keyring), hostid, url] {
                return std::make_shared<bank_user::EbicsBank>(ring, hostid, url);
            });
            // Order ids come from the instance's _next_order_id, which an
            // application's subclass overrides; held weakly, as the bank
            // object holds the core bank.
            py::object owner = py::module_::import("weakref").attr("ref")(self.object());
            bank->set_order_id_generator([owner](std::string_view partnerid) {
                py::gil_scoped_acquire gil;
                py::object instance = owner();
                if (instance.is_none()) throw core::RuntimeError("bank no longer exists");
                py::object id = instance.attr("_next_order_id")(to_str(partnerid));
                if (!PyUnicode_Check(id.ptr())) throw py::type_error("order id must be text");
                return text(id);
            });
            self.emplace(BankRef{std::move(bank), keyring});
        });
    cls.property(
        "keyring", [](const BankRef& b) { return b.keyring; },
        "The :class:`EbicsKeyRing` instance (read-only).");
    cls.property(
        "hostid", [](const BankRef& b) { return b.bank->hostid(); },
        "The HostID of the bank (read-only).");
    cls.property(
        "url", [](const BankRef& b) { return b.bank->url(); },
        "The URL of the EBICS server (read-only).");
    cls.property("_keys", [](const BankRef& b) { return keyset_object(*b.bank->keys()); });
    cls.method("__str__").call([](const BankRef& b) { return b.bank->str(); });
    cls.method("_next_order_id").param("partnerid").call([](const BankRef&, py::object) -> py::object {
        throw core::NotImplementedError("order id generator not implemented");
    });
    cls.method("export_keys",
               "Exports the bank keys in PEM format.\n\n"
               ":returns: A dictionary with pairs of key version and PEM\n"
               "    encoded public key.")
        .call([](const BankRef& b) { return pairs(b.bank->export_keys()); });
    cls.method("activate_keys",
               "Activates the bank keys downloaded via :func:`EbicsClient.HPB`.\n\n"
               ":param fail_silently: Flag whether to throw a RuntimeError\n"
               "    if there exists no key to activate.")
        .param("fail_silently", py::bool_(false))
        .call([](BankRef& b, bool fail_silently) {
            without_gil([bank = b.bank, fail_silently] { bank->activate_keys(fail_silently); });
        });
    publish(cls.type());
}

}  // namespace zelvora::python::ebics
