// EbicsClient's transactions and order types: uploads and downloads, the
// receipts, the with block and the key-management orders.
#include <binding/classes.hpp>
#include <binding/convert.hpp>
#include <binding/publication.hpp>
#include <zelvora/core/codec.hpp>
#include <zelvora/core/error.hpp>
#include <zelvora/ebics/client/key_changes.hpp>
#include <zelvora/ebics/client/transactions.hpp>
#include <zelvora/ebics/crypto/codecs.hpp>
#include <zelvora/ebics/tables.hpp>
#include <zelvora/xml/element.hpp>
#include <zelvora/xml/encoding.hpp>
#include <zelvora/xml/parser.hpp>

#include "ebics.hpp"

namespace zelvora::python::ebics {

namespace client = zelvora::ebics::client;
namespace crypto = zelvora::ebics::crypto;

namespace {

// The class, whose _DISTINCT_ORDER_PARAMS is the table the requests use.
py::handle& client_class() {
    static py::handle cls;
    return cls;
}

// The requests read the application's table as it is when an order starts.
void use_order_params_table() {
    py::object table = client_class().attr("_DISTINCT_ORDER_PARAMS");
    std::vector<std::pair<core::Text, core::Text>> entries;
    for (const auto& [type, prefix] : owned_items(table))
        if (PyUnicode_Check(type.ptr())) entries.emplace_back(text(type), text(py::str(prefix)));
    zelvora::ebics::set_order_params_prefixes(std::move(entries));
}

std::shared_ptr<client::EbicsClient> self_client(py::handle self) {
    auto c = client_of(self);
    if (!c) throw py::type_error("EbicsClient expected");
    use_order_params_table();
    return c;
}

// The orders that name the user's partner id by default: a client without
// user is refused before anything else.
std::shared_ptr<client::EbicsClient> user_client(py::handle self) {
    auto c = client_of(self);
    if (c && !c->user()) throw core::RuntimeError("no user available");
    return self_client(self);
}

// Deeper parameters, or ones that contain themselves, are no order's.
constexpr int max_params_depth = 500;

// Order parameters as the builder takes them: mappings, lists, texts.
xml::Node params_node(py::handle value, int depth = 0) {
    if (depth > max_params_depth) throw py::value_error("order parameters nested too deeply");
    if (value.is_none()) return {};
    if (py::isinstance<py::dict>(value)) {
        std::vector<std::pair<core::Text, xml::Node>> entries;
        for (const auto& [key, item] : owned_items(value)) {
            core::Text name = text(key);
            entries.emplace_back(std::move(name), params_node(item, depth + 1));
        }
        return xml::Map(std::move(entries));
    }
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
        xml::List list;
        for (auto item : value) list.push_back(params_node(item, depth + 1));
        return list;
    }
    if (py::isinstance<py::bool_>(value)) return value.cast<bool>() ? xml::Node("true") : xml::Node("false");
    if (py::isinstance<py::bytes>(value)) return xml::Node(core::bytes2string(bytes(value)));
    return xml::Node(text(py::str(value)));
}

py::object json_object(const nlohmann::ordered_json& value) {
    return py::module_::import("json").attr("loads")(py::str(value.dump()));
}

// The downloaded order data as the caller asked for it.
py::object zip_mapping(const core::Bytes& data, bool parsed) {
    py::dict out;
    if (parsed) {
        for (auto& [name, doc] : crypto::extract_zipfile_xml(data)) out[to_str(name)] = json_object(doc);
    } else {
        for (auto& member : crypto::extract_zipfile(data))
            out[to_str(member.name)] = to_bytes(member.content);
    }
    return out;
}

py::object do_upload(py::handle self, std::string_view order_type, std::string data,
                     xml::Node params) {
    auto c = self_client(self);
    auto id = without_gil([&] { return client::upload(*c, order_type, data, params); });
    return to_str_or_none(id);
}

std::optional<core::Bytes> do_download(py::handle self, std::string_view order_type,
                                       xml::Node params) {
    auto c = self_client(self);
    return without_gil([&] { return client::download(*c, order_type, params); });
}

xml::Node date_params(py::handle start, py::handle end) {
    auto arg = [](py::handle v) {
        if (v.is_none()) return crypto::DateArgument::none();
        if (py::isinstance<py::bytes>(v)) return crypto::DateArgument::bytes(bytes(v));
        if (py::isinstance<py::str>(v)) return crypto::DateArgument::text(text(v));
        return crypto::DateArgument::text(text(v.attr("isoformat")()));
    };
    auto range = crypto::create_date_params(arg(start), arg(end));
    if (!range) return xml::Map();
    return xml::Map{{"DateRange", xml::Map{{"Start", range->start}, {"End", range->end}}}};
}

// Text (in its declared encoding) or bytes of a SEPA message; a document
// object of the right class is rendered.
std::string sepa_bytes(py::handle document, const char* cls_name, const char* type_error) {
    py::object cls = py::module_::import("zelvora.sepa").attr(cls_name);
    if (py::isinstance(document, cls)) return bytes(document.attr("render")());
    if (py::isinstance<py::bytes>(document)) return bytes(document);
    if (py::isinstance<py::str>(document)) {
        const auto t = text(document);
        return xml::encode_text(t, xml::get_xml_encoding(t, xml::Input::text));
    }
    throw py::type_error(type_error);
}

bool contains(const std::string& data, std::string_view needle) {
    return data.find(needle) != std::string::npos;
}

py::object direct_debit(py::handle self, py::handle document, std::string_view scheme,
                        std::string_view order_type) {
    py::object cls = py::module_::import("zelvora.sepa").attr("SEPADirectDebit");
    const std::string type_error = "document must be of type string, bytes or SEPADirectDebit";
    std::string data;
    if (py::isinstance(document, cls)) {
        const auto type = text(document.attr("type"));
        if (type != scheme)
            throw core::ValueError("SEPADirectDebit instance must be of type '" + std::string(scheme) +
                                   "', got '" + type + "'");
        data = bytes(document.attr("render")());
    } else {
        data = sepa_bytes(document, "SEPADirectDebit", type_error.c_str());
        if (!contains(data, "<PmtMtd>DD</PmtMtd>") ||
            !contains(data, "<Cd>" + std::string(scheme) + "</Cd>"))
            throw core::ValueError("document is not of type SDD " + std::string(scheme));
    }
    return do_upload(self, order_type, data, xml::Map());
}

// Extra keyword arguments as Parameter elements.
xml::List parameters(const py::dict& kwargs) {
    xml::List list;
    for (const auto& [name, item] : owned_items(kwargs)) {
        std::vector<std::pair<core::Text, xml::Node>> value, parameter, entry;
        value.emplace_back("@Type", xml::Node("string"));
        value.emplace_back("#text", xml::Node(text(py::str(item))));
        parameter.emplace_back("Name", xml::Node(text(name)));
        parameter.emplace_back("Value", xml::Node(xml::Map(std::move(value))));
        entry.emplace_back("Parameter", xml::Node(xml::Map(std::move(parameter))));
        list.emplace_back(xml::Map(std::move(entry)));
    }
    return list;
}

xml::Node file_format(std::string_view filetype, py::handle country) {
    if (country.is_none()) return xml::Map{{"FileFormat", core::Text(filetype)}};
    return xml::Map{{"FileFormat", xml::Map{{"#text", core::Text(filetype)},
                                            {"@CountryCode", text(country).substr(0, 2)}}}};
}

// The order parameters that name one order of another subscriber.
xml::Node order_ref(py::handle self, std::string_view order_id, std::string_view order_type,
                    py::handle partnerid) {
    auto c = user_client(self);
    const core::Text partner = partnerid.is_none() ? c->user()->partnerid() : text(partnerid);
    return xml::Map{{"PartnerID", partner},
                    {"OrderType", core::Text(order_type)},
                    {"OrderID", core::Text(order_id)}};
}

py::object xml_result(const std::optional<core::Bytes>& data, bool parsed) {
    if (!data) return py::none();
    if (!parsed) return to_bytes(*data);
    return json_object(xml::XML(*data).to_dict());
}

// The digest of an order waiting for signatures, from its HVD details.
std::string order_digest(py::handle self, const xml::Node& ref) {
    auto data = do_download(self, "HVD", ref);
    if (!data) throw core::RuntimeError("order not available");
    auto c = self_client(self);
    without_gil([&] { client::confirm_download(*c, c->last_trans_id().value_or(""), true); });
    auto digest = xml::XML(*data).find("*/DataDigest");
    if (!digest || !digest->text()) throw core::RuntimeError("order without data digest");
    return core::b64decode(*digest->text(), true);
}

}  // namespace

void bind_client_orders(ClassBuilder& cls) {
    using namespace types;
    py::dict protocols, distinct;
    for (const auto& v : zelvora::ebics::protocol_versions()) protocols[to_str(v.prefix)] = to_str(v.uri);
    for (const auto& p : zelvora::ebics::distinct_order_params())
        distinct[to_str(p.order_type)] = to_str(p.prefix);
    cls.attr("_PROTOCOL_VERSIONS", protocols);
    cls.attr("_DISTINCT_ORDER_PARAMS", distinct);
    client_class() = cls.type();
    cls.method("__enter__").call([](py::object self) { return self; });
    cls.method("__exit__")
        .param("exc_type")
        .param("exc_value")
        .param("traceback")
        .call([](py::object self, py::object exc_type, py::object, py::object) {
            auto c = self_client(self);
            const bool success = exc_type.is_none();
            without_gil([&] { client::confirm_all_logged(*c, success); });
            return false;
        });
    cls.method("upload", "Performs an arbitrary EBICS upload request.")
        .param("order_type", Spec{str()})
        .param("data", Spec{bytes()})
        .param("params", py::none(), Spec{dict(), list(), tuple()})
        .call([](py::object self, std::string_view order_type, std::string data, py::object params) {
            return do_upload(self, order_type, std::move(data), params_node(params));
        });
    cls.method("download", "Performs an arbitrary EBICS download request.")
        .param("order_type", Spec{str()})
        .param("params", py::none(), Spec{dict(), list(), tuple()})
        .call([](py::object self, std::string_view order_type, py::object params) -> py::object {
            auto data = do_download(self, order_type, params_node(params));
            if (!data) return py::none();
            return to_bytes(*data);
        });
    cls.method("confirm_download",
               "Confirms the receipt of previously executed downloads.")
        .param("trans_id", py::none(), Spec{str()})
        .param("success", py::bool_(true), Spec{boolean()})
        .call([](py::object self, std::optional<std::string> trans_id, bool success) {
            auto c = self_client(self);
            without_gil([&] {
                client::confirm_download(*c, trans_id ? std::optional<std::string_view>(*trans_id)
                                                      : std::nullopt,
                                         success);
            });
        });
    cls.method("HEV", "Returns a dictionary of supported protocol versions.")
        .call([](py::object self) {
            auto c = self_client(self);
            auto versions = without_gil([&] { return client::HEV(*c); });
            py::dict out;
            for (auto& [protocol, version] : versions) out[to_str(protocol)] = to_str(version);
            return out;
        });
    cls.method("INI", "Sends the public key of the electronic signature.").call([](py::object self) {
        auto c = self_client(self);
        return to_str_or_none(without_gil([&] { return client::INI(*c); }));
    });
    cls.method("HIA", "Sends the public authentication (X002) and encryption (E002) keys.")
        .call([](py::object self) {
            auto c = self_client(self);
            return to_str_or_none(without_gil([&] { return client::HIA(*c); }));
        });
    cls.method("HPB", "Receives the public authentication (X002) and encryption (E002) keys\n"
                      "from the bank.")
        .call([](py::object self) {
            auto c = self_client(self);
            return to_str(without_gil([&] { return client::HPB(*c); }));
        });
    cls.method("H3K", "Sends the certificates of the user's three keys.").call([](py::object self) {
        auto c = self_client(self);
        return to_str_or_none(without_gil([&] { return client::H3K(*c); }));
    });
    cls.method("PUB", "Creates a new electronic signature key, sends it to the bank\n"
                      "and replaces the current one after the bank accepted it.")
        .param("bitlength", py::int_(2048), Spec{integer()})
        .param("keyversion", py::none(), Spec{py::str("A005"), py::str("A006")})
        .call([](py::object self, int bitlength, std::optional<std::string> keyversion) {
            auto c = self_client(self);
            return to_str_or_none(without_gil([&] {
                return client::PUB(*c, bitlength,
                                   keyversion ? std::optional<std::string_view>(*keyversion) : std::nullopt);
            }));
        });
    cls.method("HCA", "Creates new authentication and encryption keys, sends them to the\n"
                      "bank and replaces the current ones after the bank accepted them.")
        .param("bitlength", py::int_(2048), Spec{integer()})
        .call([](py::object self, int bitlength) {
            auto c = self_client(self);
            return to_str_or_none(without_gil([&] { return client::HCA(*c, bitlength); }));
        });
    cls.method("HCS", "Creates new signature, authentication and encryption keys, sends\n"
                      "them to the bank and replaces the current ones after the bank\n"
                      "accepted them.")
        .param("bitlength", py::int_(2048), Spec{integer()})
        .call([](py::object self, int bitlength) {
            auto c = self_client(self);
            return to_str_or_none(without_gil([&] { return client::HCS(*c, bitlength); }));
        });
    cls.method("CCT", "Uploads a SEPA credit transfer (pain.001).")
        .param("document")
        .call([](py::object self, py::object document) {
            std::string data;
            py::object sct = py::module_::import("zelvora.sepa").attr("SEPACreditTransfer");
            if (py::isinstance(document, sct)) {
                data = bytes(document.attr("render")());
            } else {
                data = sepa_bytes(document, "SEPACreditTransfer",
                                  "document must be of type string, bytes or SEPACreditTransfer");
                if (!contains(data, "<PmtMtd>TRF</PmtMtd>"))
                    throw core::ValueError("document is not of type SCT");
            }
            return do_upload(self, "CCT", data, xml::Map());
        });
    cls.method("CDD", "Uploads a SEPA core direct debit (pain.008).")
        .param("document")
        .call([](py::object self, py::object document) {
            return direct_debit(self, document, "CORE", "CDD");
        });
    cls.method("CDB", "Uploads a SEPA B2B direct debit (pain.008).")
        .param("document")
        .call([](py::object self, py::object document) {
            return direct_debit(self, document, "B2B", "CDB");
        });
    cls.method("CD1", "Uploads a SEPA COR1 direct debit (pain.008).")
        .param("document")
        .call([](py::object self, py::object document) {
            return direct_debit(self, document, "COR1", "CD1");
        });
    cls.method("FUL", "Uploads a file in arbitrary format.")
        .param("filetype", Spec{str()})
        .param("data", Spec{bytes()})
        .param("country", py::none(), Spec{str()})
        .var_keyword("params", Spec{str()})
        .call([](py::object self, std::string_view filetype, std::string data, py::object country,
                 py::dict params) {
            xml::List children = parameters(params);
            children.push_back(file_format(filetype, country));
            return do_upload(self, "FUL", std::move(data), children);
        });
    // Statements: MT940 text (parse_mt940 on request) or camt ZIP containers.
    struct Statement {
        const char* order;
        bool camt;
    };
    for (const Statement st : {Statement{"STA", false}, Statement{"VMK", false}, Statement{"C52", true},
                               Statement{"C53", true}, Statement{"C54", true}}) {
        cls.method(st.order, st.camt ? "Downloads camt statements as a mapping of file name to document."
                                     : "Downloads MT940/MT942 statements.")
            .param("start", py::none(), Spec{str(), date(), datetime()})
            .param("end", py::none(), Spec{str(), date(), datetime()})
            .param("parsed", py::bool_(false), Spec{boolean()})
            .call([st](py::object self, py::object start, py::object end, bool parsed) -> py::object {
                auto data = do_download(self, st.order, date_params(start, end));
                if (!data) return py::none();
                if (st.camt) return zip_mapping(*data, parsed);
                if (!parsed) return to_bytes(*data);
                return py::module_::import("zelvora.swift").attr("parse_mt940")(to_bytes(*data));
            });
    }
    cls.method("FDL", "Downloads a file in arbitrary format.")
        .param("filetype", Spec{str()})
        .param("start", py::none(), Spec{str(), date(), datetime()})
        .param("end", py::none(), Spec{str(), date(), datetime()})
        .param("country", py::none(), Spec{str()})
        .var_keyword("params", Spec{str()})
        .call([](py::object self, std::string_view filetype, py::object start, py::object end,
                 py::object country, py::dict params) -> py::object {
            xml::List children;
            if (!start.is_none() || !end.is_none()) children.push_back(date_params(start, end));
            for (auto& p : parameters(params)) children.push_back(p);
            children.push_back(file_format(filetype, country));
            auto data = do_download(self, "FDL", children);
            if (!data) return py::none();
            return to_bytes(*data);
        });
    for (const char* order : {"HAA", "HPD", "HKD", "HTD"}) {
        cls.method(order, "Downloads the customer or bank parameters.")
            .param("parsed", py::bool_(false), Spec{boolean()})
            .call([order](py::object self, bool parsed) -> py::object {
                auto data = do_download(self, order, xml::Map());
                if (!data) return py::none();
                if (!parsed) return to_bytes(*data);
                return json_object(xml::XML(*data).to_dict());
            });
    }
    for (const char* order : {"HVU", "HVZ"}) {
        cls.method(order, "Downloads the list of orders waiting for signatures.")
            .param("order_types", py::none(), Spec{list(), tuple()})
            .param("parsed", py::bool_(false), Spec{boolean()})
            .call([order](py::object self, py::object order_types, bool parsed) -> py::object {
                xml::Node params = xml::Map();
                if (!order_types.is_none()) {
                    std::string joined;
                    for (auto t : order_types) joined += (joined.empty() ? "" : " ") + text(t);
                    params = xml::Map{{"OrderTypes", joined}};
                }
                return xml_result(do_download(self, order, params), parsed);
            });
    }
    cls.method("HVD", "Downloads the signature status of an order waiting for signatures.")
        .param("order_id", Spec{str()})
        .param("order_type", Spec{str()})
        .param("partnerid", py::none(), Spec{str()})
        .param("parsed", py::bool_(false), Spec{boolean()})
        .call([](py::object self, std::string_view order_id, std::string_view order_type,
                 py::object partnerid, bool parsed) {
            return xml_result(do_download(self, "HVD", order_ref(self, order_id, order_type, partnerid)),
                              parsed);
        });
    cls.method("HVT", "Downloads the transaction details of an order waiting for signatures.")
        .param("order_id", Spec{str()})
        .param("order_type", Spec{str()})
        .param("partnerid", py::none(), Spec{str()})
        .param("complete", py::bool_(false), Spec{boolean()})
        .param("parsed", py::bool_(false), Spec{boolean()})
        .call([](py::object self, std::string_view order_id, std::string_view order_type,
                 py::object partnerid, bool complete, bool parsed) {
            auto c = user_client(self);
            const core::Text partner = partnerid.is_none() ? c->user()->partnerid() : text(partnerid);
            std::vector<std::pair<core::Text, xml::Node>> flags{
                {"@completeOrderData", complete ? "true" : "false"},
                {"@fetchLimit", "100"},
                {"@fetchOffset", "0"}};
            std::vector<std::pair<core::Text, xml::Node>> params{
                {"PartnerID", partner},
                {"OrderType", core::Text(order_type)},
                {"OrderID", core::Text(order_id)},
                {"OrderFlags", xml::Map(std::move(flags))}};
            return xml_result(do_download(self, "HVT", xml::Map(std::move(params))), parsed);
        });
    for (const char* order : {"HVE", "HVS"}) {
        cls.method(order, std::string(order) == "HVE"
                              ? "Signs an order waiting for signatures."
                              : "Cancels an order waiting for signatures.")
            .param("order_id", Spec{str()})
            .param("order_type", Spec{str()})
            .param("partnerid", py::none(), Spec{str()})
            .call([order](py::object self, std::string_view order_id, std::string_view order_type,
                          py::object partnerid) {
                const xml::Node ref = order_ref(self, order_id, order_type, partnerid);
                const std::string digest = order_digest(self, ref);
                auto c = self_client(self);
                return to_str_or_none(
                    without_gil([&] { return client::upload_signature(*c, order, digest, ref); }));
            });
    }
    cls.method("HAC", "Downloads the customer protocol (pain.002).")
        .param("start", py::none(), Spec{str(), date(), datetime()})
        .param("end", py::none(), Spec{str(), date(), datetime()})
        .param("parsed", py::bool_(false), Spec{boolean()})
        .call([](py::object self, py::object start, py::object end, bool parsed) -> py::object {
            auto data = do_download(self, "HAC", date_params(start, end));
            if (!data) return py::none();
            if (!parsed) return to_bytes(*data);
            return json_object(xml::XML(*data).to_dict());
        });
}

}  // namespace zelvora::python::ebics

namespace zelvora::python::ebics {

void bind_client_compat(py::module_& module) {
    using namespace types;
    py::object ring_type = module.attr("EbicsKeyRing");
    py::object bank_type = module.attr("EbicsBank");
    py::object user_type = module.attr("EbicsUser");
    py::object client_type = module.attr("EbicsClient");
    publish(declare(module_name, "EbicsClientCompat",
                    "Returns an :class:`EbicsClient` built from the settings of the\n"
                    "older client interface; the user's keys are created when the key\n"
                    "ring has none.")
                .param("keys", Spec{str(), dict()})
                .param("passphrase", Spec{str()})
                .param("url", Spec{str()})
                .param("hostid", Spec{str()})
                .param("partnerid", Spec{str()})
                .param("userid", Spec{str()})
                .param("systemid", py::none(), Spec{str()})
                .param("keyversion", py::str("A006"), Spec{py::str("A005"), py::str("A006")})
                .param("version", py::str("H004"), Spec{py::str("H004")})
                .call([=](py::object keys, py::object passphrase, py::object url, py::object hostid,
                          py::object partnerid, py::object userid, py::object systemid,
                          py::object keyversion, py::object version) {
                    py::object ring = ring_type(keys, passphrase);
                    py::object bank = bank_type(ring, hostid, url);
                    py::object user = user_type(ring, partnerid, userid, systemid);
                    if (py::len(user.attr("_keys")) == 0) user.attr("create_keys")(keyversion);
                    return client_type(bank, user, version);
                }));
}

}  // namespace zelvora::python::ebics
