// The zelvora.iban module.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <binding/accepts.hpp>
#include <binding/convert.hpp>
#include <binding/publication.hpp>
#include <zelvora/iban/bankdata.hpp>
#include <zelvora/iban/bic.hpp>
#include <zelvora/iban/iban.hpp>

#include "modules.hpp"

namespace py = pybind11;

namespace {

namespace iban = zelvora::iban;
using zelvora::python::Arguments;
using zelvora::python::Declaration;
using zelvora::python::Spec;
using zelvora::python::to_str;
namespace types = zelvora::python::types;

constexpr const char* module_name = "zelvora.iban";

// An error of the library's own kind, carrying the Python exception so that
// it reaches the caller unchanged where the core lets it pass.
class KontoCheckError : public iban::BankDataError {
  public:
    explicit KontoCheckError(py::error_already_set error)
        : iban::BankDataError(error.what()), error_(std::move(error)) {}
    [[noreturn]] void reraise() const { throw error_; }

  private:
    py::error_already_set error_;
};

// The bank-data library over the importable Python module "kontocheck".
class KontoCheck : public iban::BankData {
  public:
    explicit KontoCheck(py::module_ library) : library_(std::move(library)) {}

    zelvora::core::Text version() override { return zelvora::python::text(call("get_version")()); }
    void load_table(int set) override { call("lut_load")(set); }
    bool table_is_valid() override { return truth(call("lut_is_valid")()); }
    bool check_iban(std::string_view iban) override { return truth(call("check_iban")(iban)); }
    zelvora::core::Text get_bic(std::string_view iban) override {
        try {
            return zelvora::python::text(call("get_bic")(iban));
        } catch (py::error_already_set& e) {
            // The library's error type is looked up only when an error is matched.
            if (e.matches(library_.attr("KontoCheckError"))) throw KontoCheckError(std::move(e));
            throw;
        }
    }
    iban::CreatedIban create_iban(std::string_view bankcode, std::string_view account) override {
        // Unpacked as two values: the IBAN and the BIC.
        std::vector<py::object> values;
        for (auto value : call("create_iban")(bankcode, account, true)) {
            values.push_back(py::reinterpret_borrow<py::object>(value));
            if (values.size() > 2) break;
        }
        if (values.size() > 2) throw py::value_error("too many values to unpack (expected 2)");
        if (values.size() < 2)
            throw py::value_error("not enough values to unpack (expected 2, got " +
                                  std::to_string(values.size()) + ")");
        return {zelvora::python::text(values[0]), zelvora::python::text(values[1])};
    }
    std::optional<iban::Routing> scl_get_routing(std::string_view bic) override {
        py::object entry;
        try {
            entry = call("scl_get_routing")(bic);
        } catch (py::error_already_set& e) {
            // Not in the clearing directory.
            if (e.matches(PyExc_ValueError)) return std::nullopt;
            throw;
        }
        auto reachable = [&](const char* key) { return truth(entry.attr("get")(key)); };
        return iban::Routing{reachable("sct"), reachable("sdd"), reachable("cor1"),
                             reachable("b2b")};
    }
    zelvora::core::Text scl_get_bankname(std::string_view bic) override {
        return zelvora::python::text(call("scl_get_bankname")(bic));
    }
    zelvora::core::Text get_name(std::string_view bankcode) override {
        return zelvora::python::text(call("get_name")(bankcode));
    }

  private:
    py::object call(const char* name) { return library_.attr(name); }
    static bool truth(const py::handle& value) {
        int result = PyObject_IsTrue(value.ptr());
        if (result < 0) throw py::error_already_set();
        return result != 0;
    }

    py::module_ library_;
};

// Loads the bank-data library when it is installed; only an import error
// counts as "not installed".
void startup(py::module_& module) {
    std::shared_ptr<iban::BankData> library;
    try {
        // Never destroyed: the core holds it in a static object, which outlives
        // the interpreter.
        library.reset(new KontoCheck(py::module_::import("kontocheck")), [](iban::BankData*) {});
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
    }
    iban::load_bank_data(std::move(library));
    module.attr("kontocheck_version") = zelvora::python::to_str_or_none(iban::kontocheck_version());
}

// A text parameter; none (where it is the default) reads as empty.
std::string_view text(const Arguments& a, std::size_t index) {
    return a.is_none(index) ? std::string_view() : zelvora::python::text_view(a[index]);
}

// The library's own error as the library raised it.
template <class Call>
auto passing_library_errors(Call&& call) {
    try {
        return call();
    } catch (const KontoCheckError& e) {
        e.reraise();
    }
}

iban::ClearingCheck clearing_check(py::handle scl) {
    if (py::isinstance<py::bool_>(scl)) return scl.cast<bool>();
    auto scheme = zelvora::python::text(scl);
    if (scheme == "SCT") return iban::Scheme::SCT;
    if (scheme == "SDD") return iban::Scheme::SDD;
    if (scheme == "COR1") return iban::Scheme::COR1;
    return iban::Scheme::B2B;
}

void body(py::module_&) {
    using zelvora::python::publish;
    const Spec text_spec{types::str()};

    publish(Declaration(module_name, "check_iban",
                        "Checks an IBAN, optionally with its BIC, its country and SEPA membership.")
                .param("iban", text_spec)
                .param("bic", py::none(), text_spec)
                .param("country", py::none(), text_spec)
                .param("sepa", py::bool_(false), Spec{types::boolean()})
                .call([](Arguments& a) -> py::object {
                    return py::bool_(
                        iban::check_iban(text(a, 0), text(a, 1), text(a, 2), a[3].cast<bool>()));
                }));

    publish(Declaration(module_name, "create_iban",
                        "Creates the IBAN of a German bank code and account number.")
                .param("bankcode", text_spec)
                .param("account", text_spec)
                .param("bic", py::bool_(false), Spec{types::boolean()})
                .call([](Arguments& a) -> py::object {
                    auto created = iban::create_iban(text(a, 0), text(a, 1));
                    if (a[2].cast<bool>())
                        return py::make_tuple(to_str(created.iban), to_str(created.bic));
                    return to_str(created.iban);
                }));

    publish(Declaration(module_name, "check_bic",
                        "Checks a BIC, optionally its country and its reachability in the SEPA "
                        "clearing directory.")
                .param("bic", text_spec)
                .param("country", py::none(), text_spec)
                .param("scl", py::bool_(false),
                       Spec{types::boolean(), py::str("SCT"), py::str("SDD"), py::str("COR1"),
                            py::str("B2B")})
                .call([](Arguments& a) -> py::object {
                    return py::bool_(iban::check_bic(text(a, 0), text(a, 1), clearing_check(a[2])));
                }));

    publish(Declaration(module_name, "get_bic", "Looks up the BIC of a German IBAN.")
                .param("iban", text_spec)
                .call([](Arguments& a) -> py::object {
                    // Here the library's error reaches the caller.
                    return to_str(
                        passing_library_errors([&] { return iban::get_bic(text(a, 0)); }));
                }));

    publish(Declaration(module_name, "parse_iban",
                        "Splits an IBAN into country code, check digits, bank code and account "
                        "number.")
                .param("iban", text_spec)
                .call([](Arguments& a) -> py::object {
                    auto parts = iban::parse_iban(text(a, 0));
                    return py::make_tuple(to_str(parts.country_code), to_str(parts.check_digits),
                                          to_str(parts.bank_code), to_str(parts.account));
                }));

    publish(Declaration(module_name, "get_bankname",
                        "Looks up the name of a bank by its BIC or by a German IBAN.")
                .param("iban_or_bic", text_spec)
                .call([](Arguments& a) -> py::object {
                    return to_str(iban::get_bankname(text(a, 0)));
                }));
}

}  // namespace

void init_iban(zelvora::python::ModuleTable& modules) {
    modules.add({
        module_name,
        "IBAN and BIC checks, IBAN parsing and German bank data.",
        {},
        startup,
        body,
    });
}
