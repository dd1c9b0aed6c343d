// The zelvora.iban module.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <binding/declare.hpp>
#include <binding/publication.hpp>
#include <zelvora/iban/bankdata.hpp>
#include <zelvora/iban/bic.hpp>
#include <zelvora/iban/iban.hpp>

#include "modules.hpp"

namespace py = pybind11;

namespace {

namespace iban = zelvora::iban;
using zelvora::python::Spec;
using zelvora::python::to_str;
using zelvora::python::truth;
namespace types = zelvora::python::types;

constexpr const char* module_name = "zelvora.iban";

// The library's answer to one published call, kept on that call's stack; the
// pointer routes the library's answers to the call running on this thread,
// so calls on other threads (the library's Python code lets them run) keep
// their own.
struct Answer {
    py::object value;
};
thread_local Answer* current_answer = nullptr;

// The bank-data library over the importable Python module "kontocheck". Its
// answers reach the caller as the library gave them (a verdict of 1, a name of
// None): the core reads only their truth or their text, and the published
// functions hand out the answer of their own call.
class KontoCheck : public iban::BankData {
  public:
    explicit KontoCheck(py::module_ library) : library_(std::move(library)) {}

    zelvora::core::Text version() override {
        version_ = call("get_version")();
        // As the host's logging renders a message that is not text.
        return zelvora::python::text(py::str(version_));
    }
    void load_table(int set) override { call("lut_load")(set); }
    bool table_is_valid() override { return truth(call("lut_is_valid")()); }
    bool check_iban(std::string_view iban) override {
        return truth(keep(call("check_iban")(iban)));
    }
    zelvora::core::Text get_bic(std::string_view iban) override {
        return text_of(keep(call("get_bic")(iban)));
    }
    std::optional<zelvora::core::Text> known_bic(std::string_view iban) override {
        try {
            return text_of(call("get_bic")(iban));
        } catch (py::error_already_set& e) {
            // The library's error type is looked up only when an error is matched.
            if (e.matches(library_.attr("KontoCheckError"))) return std::nullopt;
            throw;
        }
    }
    iban::CreatedIban create_iban(std::string_view bankcode, std::string_view account) override {
        auto pair = unpack_two(call("create_iban")(bankcode, account, true));
        keep(pair);
        return {text_of(pair[0]), text_of(pair[1])};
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
        return text_of(keep(call("scl_get_bankname")(bic)));
    }
    zelvora::core::Text get_name(std::string_view bankcode) override {
        return text_of(keep(call("get_name")(bankcode)));
    }

    // The version object that get_version returned.
    const py::object& version_object() const { return version_; }

  private:
    py::object call(const char* name) { return library_.attr(name); }
    static py::object keep(py::object answer) {
        if (current_answer) current_answer->value = answer;
        return answer;
    }
    // What the core compares and returns: a text answer's text; any other
    // answer equals no BIC (the host compares it unequal to every text).
    static zelvora::core::Text text_of(const py::handle& value) {
        return py::isinstance<py::str>(value) ? zelvora::python::text(value)
                                              : zelvora::core::Text();
    }
    // The two values of a pair, refused as the host refuses to unpack.
    static py::tuple unpack_two(const py::object& value) {
        PyObject* iterator = PyObject_GetIter(value.ptr());
        if (!iterator) {
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
            PyErr_Clear();
            throw py::type_error(std::string("cannot unpack non-iterable ") +
                                 Py_TYPE(value.ptr())->tp_name + " object");
        }
        auto items = py::reinterpret_steal<py::iterator>(iterator);
        std::vector<py::object> values;
        for (auto item : items) {
            values.push_back(py::reinterpret_borrow<py::object>(item));
            if (values.size() > 2) break;
        }
        if (values.size() > 2) throw py::value_error("too many values to unpack (expected 2)");
        if (values.size() < 2)
            throw py::value_error("not enough values to unpack (expected 2, got " +
                                  std::to_string(values.size()) + ")");
        return py::make_tuple(values[0], values[1]);
    }

    py::module_ library_;
    py::object version_;
};

// The loaded library, or null. Never destroyed: the core holds it in a static
// object, which outlives the interpreter.
KontoCheck* kontocheck = nullptr;

// Loads the bank-data library when it is installed; only an import error
// counts as "not installed".
void startup(py::module_& module) {
    kontocheck = nullptr;
    KontoCheck* library = nullptr;
    try {
        library = new KontoCheck(py::module_::import("kontocheck"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
    }
    try {
        iban::load_bank_data(std::shared_ptr<iban::BankData>(library, [](iban::BankData*) {}));
    } catch (...) {
        // The core keeps no library that failed to load.
        delete library;
        throw;
    }
    kontocheck = library;
    module.attr("kontocheck_version") = library ? library->version_object() : py::none();
}

// Runs a published function and returns the library's answer where it gave
// one, else the core's result.
template <class Call>
py::object library_answer(Call&& call) {
    if (!kontocheck) return call();
    Answer answer;
    Answer* outer = std::exchange(current_answer, &answer);
    py::object result;
    try {
        result = call();
    } catch (...) {
        current_answer = outer;
        throw;
    }
    current_answer = outer;
    return answer.value ? answer.value : result;
}

// A text parameter whose default is None: None reads as empty.
std::string_view text_or_empty(const std::optional<std::string_view>& text) {
    return text.value_or(std::string_view());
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
    using zelvora::python::declare;
    using zelvora::python::publish;
    using OptionalText = std::optional<std::string_view>;
    const Spec text_spec{types::str()};

    publish(declare(module_name, "check_iban",
                    "Checks an IBAN, optionally with its BIC, its country and SEPA membership.")
                .param("iban", text_spec)
                .param("bic", py::none(), text_spec)
                .param("country", py::none(), text_spec)
                .param("sepa", py::bool_(false), Spec{types::boolean()})
                .call([](std::string_view code, OptionalText bic, OptionalText country, bool sepa) {
                    return library_answer([&] {
                        return py::bool_(iban::check_iban(code, text_or_empty(bic),
                                                          text_or_empty(country), sepa));
                    });
                }));

    publish(declare(module_name, "create_iban",
                    "Creates the IBAN of a German bank code and account number.")
                .param("bankcode", text_spec)
                .param("account", text_spec)
                .param("bic", py::bool_(false), Spec{types::boolean()})
                .call([](std::string_view bankcode, std::string_view account,
                         bool with_bic) -> py::object {
                    // The library is always asked for the BIC as well.
                    auto pair = library_answer([&] {
                        auto created = iban::create_iban(bankcode, account);
                        return py::object(
                            py::make_tuple(to_str(created.iban), to_str(created.bic)));
                    });
                    return with_bic ? pair : py::object(pair[py::int_(0)]);
                }));

    publish(declare(module_name, "check_bic",
                    "Checks a BIC, optionally its country and its reachability in the SEPA "
                    "clearing directory.")
                .param("bic", text_spec)
                .param("country", py::none(), text_spec)
                .param("scl", py::bool_(false),
                       Spec{types::boolean(), py::str("SCT"), py::str("SDD"), py::str("COR1"),
                            py::str("B2B")})
                .call([](std::string_view bic, OptionalText country, py::handle scl) {
                    return iban::check_bic(bic, text_or_empty(country), clearing_check(scl));
                }));

    publish(declare(module_name, "get_bic", "Looks up the BIC of a German IBAN.")
                .param("iban", text_spec)
                .call([](std::string_view code) {
                    return library_answer([&] { return py::object(to_str(iban::get_bic(code))); });
                }));

    publish(declare(module_name, "parse_iban",
                    "Splits an IBAN into country code, check digits, bank code and account "
                    "number.")
                .param("iban", text_spec)
                .call([](std::string_view code) {
                    auto parts = iban::parse_iban(code);
                    return py::make_tuple(to_str(parts.country_code), to_str(parts.check_digits),
                                          to_str(parts.bank_code), to_str(parts.account));
                }));

    publish(declare(module_name, "get_bankname",
                    "Looks up the name of a bank by its BIC or by a German IBAN.")
                .param("iban_or_bic", text_spec)
                .call([](std::string_view iban_or_bic) {
                    return library_answer(
                        [&] { return py::object(to_str(iban::get_bankname(iban_or_bic))); });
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
