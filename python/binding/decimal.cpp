#include <binding/convert.hpp>
#include <binding/decimal.hpp>
#include <binding/errors.hpp>
#include <string>
#include <utility>
#include <vector>
#include <zelvora/core/bigint.hpp>

namespace zelvora::python {

namespace {

// Never destroyed: the module objects outlive the interpreter's teardown.
struct Host {
    py::object decimal_class, getcontext, prec, rounding;
    // The getters of Context.prec and Context.rounding, called directly: the
    // context's own attribute lookup compares names first.
    py::object prec_getter, rounding_getter;
    // The same as C calls, when the module is the C one: getcontext's own
    // function and the getters' functions, without the call protocol.
    PyCFunction getcontext_function = nullptr;
    PyObject* getcontext_self = nullptr;
    PyGetSetDef *prec_def = nullptr, *rounding_def = nullptr;
    // The module's rounding constants, which contexts hand out as they are.
    std::vector<std::pair<py::object, core::Rounding>> roundings;
};

core::Rounding rounding_named(std::string_view name);

Host& host() {
    static Host* h = [] {
        py::module_ decimal = py::module_::import("decimal");
        auto* made =
            new Host{decimal.attr("Decimal"),
                     decimal.attr("getcontext"),
                     py::reinterpret_steal<py::object>(PyUnicode_InternFromString("prec")),
                     py::reinterpret_steal<py::object>(PyUnicode_InternFromString("rounding")),
                     {},
                     {},
                     nullptr,
                     nullptr,
                     nullptr,
                     nullptr,
                     {}};
        py::object context_type = decimal.attr("Context");
        made->prec_getter = context_type.attr("__dict__")["prec"];
        made->rounding_getter = context_type.attr("__dict__")["rounding"];
        PyObject* f = made->getcontext.ptr();
        if (PyCFunction_Check(f) && PyCFunction_GET_FLAGS(f) == METH_NOARGS &&
            Py_TYPE(made->prec_getter.ptr()) == &PyGetSetDescr_Type &&
            Py_TYPE(made->rounding_getter.ptr()) == &PyGetSetDescr_Type) {
            made->getcontext_function = PyCFunction_GET_FUNCTION(f);
            made->getcontext_self = PyCFunction_GET_SELF(f);
            made->prec_def =
                reinterpret_cast<PyGetSetDescrObject*>(made->prec_getter.ptr())->d_getset;
            made->rounding_def =
                reinterpret_cast<PyGetSetDescrObject*>(made->rounding_getter.ptr())->d_getset;
        }
        for (const char* name : {"ROUND_HALF_EVEN", "ROUND_HALF_UP", "ROUND_DOWN", "ROUND_UP",
                                 "ROUND_CEILING", "ROUND_FLOOR", "ROUND_HALF_DOWN", "ROUND_05UP"})
            made->roundings.emplace_back(decimal.attr(name), rounding_named(name));
        return made;
    }();
    return *h;
}

core::Rounding rounding_named(std::string_view name) {
    static constexpr std::pair<std::string_view, core::Rounding> names[] = {
        {"ROUND_HALF_EVEN", core::Rounding::HalfEven}, {"ROUND_HALF_UP", core::Rounding::HalfUp},
        {"ROUND_DOWN", core::Rounding::Down},          {"ROUND_UP", core::Rounding::Up},
        {"ROUND_CEILING", core::Rounding::Ceiling},    {"ROUND_FLOOR", core::Rounding::Floor},
        {"ROUND_HALF_DOWN", core::Rounding::HalfDown}, {"ROUND_05UP", core::Rounding::Up05},
    };
    for (const auto& [n, r] : names)
        if (n == name) return r;
    return core::Rounding::HalfEven;
}

}  // namespace

py::handle decimal_type() { return host().decimal_class; }

bool is_decimal(py::handle value) {
    int r = PyObject_IsInstance(value.ptr(), host().decimal_class.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

core::Decimal to_core_decimal(py::handle value) {
    // The host's str() is exact and the core reads it back exactly.
    py::str text = py::str(value);
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!utf8) throw py::error_already_set();
    return core::Decimal::parse(std::string_view(utf8, static_cast<std::size_t>(size)));
}

py::object to_decimal(const core::Decimal& value) {
    return host().decimal_class(py::str(value.to_string()));
}

std::optional<core::Decimal> decimal_operand(py::handle value) {
    if (PyLong_Check(value.ptr())) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        if (!overflow) {
            if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
            return core::Decimal(static_cast<std::int64_t>(v));
        }
        // Beyond 64 bits: exactly, through the integer conversion that is not
        // bound by the host's limit on decimal integer texts.
        core::BigInt n = big_int(value);
        std::string digits = n.to_string(10);
        bool negative = n.is_negative();
        return core::Decimal(negative, std::string_view(digits).substr(negative ? 1 : 0), 0);
    }
    if (is_decimal(value)) return to_core_decimal(value);
    return std::nullopt;
}

void refuse_decimal_operand(std::string_view op, py::handle operand) {
    throw py::type_error("unsupported operand type(s) for " + std::string(op) +
                         ": 'decimal.Decimal' and '" + Py_TYPE(operand.ptr())->tp_name + "'");
}

core::DecimalContext host_decimal_context() {
    Host& h = host();
    py::object context = py::reinterpret_steal<py::object>(
        h.getcontext_function ? h.getcontext_function(h.getcontext_self, nullptr)
                              : PyObject_CallNoArgs(h.getcontext.ptr()));
    if (!context) throw py::error_already_set();
    core::DecimalContext ctx;
    // The getters apply to the module's own contexts (a subclass's included).
    PyTypeObject* context_type =
        h.prec_def ? reinterpret_cast<PyDescrObject*>(h.prec_getter.ptr())->d_type : nullptr;
    bool direct = context_type && PyObject_TypeCheck(context.ptr(), context_type);
    auto get = [&](const py::object& getter) {
        if (direct) {
            PyGetSetDef* def = getter.ptr() == h.prec_getter.ptr() ? h.prec_def : h.rounding_def;
            PyObject* v = def->get(context.ptr(), def->closure);
            if (!v) throw py::error_already_set();
            return py::reinterpret_steal<py::object>(v);
        }
        descrgetfunc f = Py_TYPE(getter.ptr())->tp_descr_get;
        PyObject* v =
            f ? f(getter.ptr(), context.ptr(), reinterpret_cast<PyObject*>(Py_TYPE(context.ptr())))
              : nullptr;
        if (!v) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(v);
    };
    py::object prec = get(h.prec_getter);
    long p = PyLong_AsLong(prec.ptr());
    if (p == -1 && PyErr_Occurred()) throw py::error_already_set();
    ctx.precision = static_cast<int>(p);
    py::object rounding = get(h.rounding_getter);
    for (const auto& [constant, r] : h.roundings)
        if (constant.ptr() == rounding.ptr()) {
            ctx.rounding = r;
            return ctx;
        }
    ctx.rounding = rounding_named(rounding.cast<std::string_view>());
    return ctx;
}

void register_decimal_errors() {
    static bool done = false;
    if (done) return;
    done = true;
    py::module_ decimal = py::module_::import("decimal");
    register_error<core::InvalidOperation>(decimal.attr("InvalidOperation"));
    register_error<core::DivisionByZero>(decimal.attr("DivisionByZero"));
    register_error<core::DecimalOverflow>(decimal.attr("Overflow"));
    register_error<core::IntegerOverflow>(PyExc_OverflowError);
}

}  // namespace zelvora::python
