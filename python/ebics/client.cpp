// EbicsClient: construction, the settings and the H003 order ids.
#include <binding/classes.hpp>
#include <binding/convert.hpp>
#include <binding/publication.hpp>
#include <zelvora/core/error.hpp>

#include "ebics.hpp"

namespace zelvora::python::ebics {

namespace client = zelvora::ebics::client;

namespace {

struct ClientRef {
    std::shared_ptr<client::EbicsClient> client;
    py::object bank, user;
};

}  // namespace

std::shared_ptr<client::EbicsClient> client_of(py::handle obj) {
    const ClientRef* ref = value_if<ClientRef>(obj);
    return ref ? ref->client : nullptr;
}

void bind_client(py::module_& module) {
    using namespace types;
    if (publish_if_bound<ClientRef>()) return bind_client_compat(module);
    Class<ClientRef> cls(module_name, "EbicsClient", "Main EBICS client class.", {.weakrefs = true});
    py::object client_type = cls.type();
    cls.init("Initializes the EBICS client instance.\n\n"
             ":param bank: An instance of :class:`EbicsBank`.\n"
             ":param user: An instance of :class:`EbicsUser`.\n"
             ":param version: The EBICS protocol version (H003 or H004).\n"
             "    It is strongly recommended to use at least version H004 (2.5).\n"
             "    When using version H003 (2.4) the client is responsible to\n"
             "    generate the required order ids, which must be implemented\n"
             "    by your application.")
        .param("bank", Spec{module.attr("EbicsBank")})
        .param("user", Spec{module.attr("EbicsUser"), none()})
        .param("version", py::str("H004"), Spec{py::str("H003"), py::str("H004")})
        .call([client_type](Self<ClientRef> self, py::object bank, py::object user,
                            std::string_view version) {
            auto made = std::make_shared<client::EbicsClient>(bank_of(bank), user_of(user), version);
            // A subclass may override _get_order_id: orders then take their
            // order id from it. Held weakly, as the client object holds the
            // core client.
            if (!py::type::handle_of(self.object()).is(client_type)) {
                py::object owner = py::module_::import("weakref").attr("ref")(self.object());
                made->set_order_id_source([owner]() -> std::optional<core::Text> {
                    py::gil_scoped_acquire gil;
                    py::object instance = owner();
                    if (instance.is_none()) throw core::RuntimeError("client no longer exists");
                    py::object id = instance.attr("_get_order_id")();
                    if (id.is_none()) return std::nullopt;
                    if (!PyUnicode_Check(id.ptr())) throw py::type_error("order id must be text");
                    return text(id);
                });
            }
            self.emplace(ClientRef{std::move(made), bank, user});
        });
    cls.property(
        "version", [](const ClientRef& c) { return c.client->version(); },
        "The EBICS protocol version (read-only).");
    cls.property(
        "bank", [](const ClientRef& c) { return c.bank; }, "The EBICS bank (read-only).");
    cls.property(
        "user", [](const ClientRef& c) { return c.user; }, "The EBICS user (read-only).");
    cls.property(
        "last_trans_id", [](const ClientRef& c) { return to_str_or_none(c.client->last_trans_id()); },
        "This attribute stores the transaction id of the last download process (read-only).");
    cls.property(
           "check_ssl_certificates",
           [](const ClientRef& c) { return c.client->check_ssl_certificates(); },
           "Flag whether remote SSL certificates should be checked\n"
           "for validity or not. The default value is ``True``.")
        .setter()
        .param("value")
        .call([](ClientRef& c, bool value) { c.client->set_check_ssl_certificates(value); });
    cls.property(
           "timeout", [](const ClientRef& c) { return c.client->timeout(); },
           "The timeout in seconds for EBICS connections (default: 30).")
        .setter()
        .param("value")
        .call([](ClientRef& c, py::object value) {
            // The host's int(): 12.9 gives 12, "45" gives 45.
            py::object seconds = py::module_::import("builtins").attr("int")(value);
            int overflow = 0;
            const long long v = PyLong_AsLongLongAndOverflow(seconds.ptr(), &overflow);
            if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
            if (overflow) {
                PyErr_SetString(PyExc_OverflowError,
                                ("timeout " + text(py::str(seconds)) + " out of range").c_str());
                throw py::error_already_set();
            }
            c.client->set_timeout(v);
        });
    cls.property(
           "suppress_no_data_error",
           [](const ClientRef& c) { return c.client->suppress_no_data_error(); },
           "Flag whether to suppress exceptions if no download data\n"
           "is available or not. The default value is ``False``.")
        .setter()
        .param("value")
        .call([](ClientRef& c, bool value) { c.client->set_suppress_no_data_error(value); });
    cls.property("_trans_ids", [](const ClientRef& c) {
        py::list ids;
        for (const auto& id : c.client->trans_ids()) ids.append(to_str(id));
        return ids;
    });
    cls.method("_get_order_id").call([](const ClientRef& c) {
        return to_str_or_none(c.client->get_order_id());
    });
    bind_client_orders(cls);
    publish(cls.type());
    bind_client_compat(module);
}

}  // namespace zelvora::python::ebics
