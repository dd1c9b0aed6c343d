// Typed declared operations: the implementation takes C++ arguments, each
// converted once from the checked and normalised value, and the number of
// its arguments is checked against the declaration at compile time.
//
//   publish(declare("zelvora.iban", "check_iban", "Checks an IBAN.")
//               .param("iban", Spec{types::str()})
//               .param("bic", py::none(), Spec{types::str()})
//               .call([](std::string_view iban, std::optional<std::string_view> bic) {
//                   return iban::check_iban(iban, bic.value_or(""));
//               }));
//
// Argument types: py::handle / py::object (and py::str, py::dict, ... for a
// value the check made that type), std::string_view (valid for the call),
// std::string, Path (a file-system path, refused with a NUL), bool, any
// integer type, double, std::optional<U> (None gives nullopt), core::Date
// and core::DateTime, a bound class as T& / const T& / T* / Self<T> (see
// classes.hpp); any other value type goes through pybind11's casters.
// *args arrive as py::tuple, **kwargs as py::dict.
// Results: py::object (NotImplemented included), void (None), bool, numbers,
// text (std::string, std::string_view: str), std::optional<U> (None), a bound
// class by value (a new instance), else pybind11's casters.
//
// Long core work (rendering, parsing, crypto, I/O) runs inside without_gil()
// on values the call owns; shared state is never touched there.
#pragma once

#include <pybind11/pybind11.h>

#include <binding/accepts.hpp>
#include <binding/convert.hpp>
#include <binding/instance.hpp>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zelvora::python {

// ---------------------------------------------------------------------------
// Conversions of single values

// From a checked host value to an argument of type T. Specialise for a core
// value type that arrives as a host value of its own.
template <class T, class = void>
struct FromPython {
    static T convert(py::handle value, const Arguments&) { return value.cast<T>(); }
};

template <class T>
struct FromPython<T, std::enable_if_t<std::is_base_of_v<py::handle, T>>> {
    static T convert(py::handle value, const Arguments&) {
        if constexpr (std::is_same_v<T, py::handle>)
            return value;
        else
            return py::reinterpret_borrow<T>(value);
    }
};

template <>
struct FromPython<std::string_view> {
    static std::string_view convert(py::handle value, const Arguments&) { return text_view(value); }
};

template <>
struct FromPython<std::string> {
    static std::string convert(py::handle value, const Arguments&) {
        if (PyBytes_Check(value.ptr())) return bytes(value);
        return std::string(text_view(value));
    }
};

template <>
struct FromPython<Path> {
    static Path convert(py::handle value, const Arguments&) { return path(value); }
};

template <>
struct FromPython<bool> {
    static bool convert(py::handle value, const Arguments&) { return truth(value); }
};

template <class T>
struct FromPython<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static T convert(py::handle value, const Arguments&) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        bool fits;
        if constexpr (std::is_signed_v<T>)
            fits = v >= static_cast<long long>(std::numeric_limits<T>::min()) &&
                   v <= static_cast<long long>(std::numeric_limits<T>::max());
        else
            fits = v >= 0 && static_cast<unsigned long long>(v) <= std::numeric_limits<T>::max();
        if (overflow || !fits) throw py::value_error("integer out of range");
        return static_cast<T>(v);
    }
};

template <>
struct FromPython<double> {
    static double convert(py::handle value, const Arguments&) {
        double v = PyFloat_AsDouble(value.ptr());
        if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        return v;
    }
};

template <class U>
struct FromPython<std::optional<U>> {
    static std::optional<U> convert(py::handle value, const Arguments& a) {
        if (value.is_none()) return std::nullopt;
        return FromPython<U>::convert(value, a);
    }
};

template <>
struct FromPython<core::Date> {
    static core::Date convert(py::handle value, const Arguments&) { return date(value); }
};

template <>
struct FromPython<core::DateTime> {
    static core::DateTime convert(py::handle value, const Arguments&) { return datetime(value); }
};

template <class A>
struct FromInstance {
    static decltype(auto) convert(py::handle value, const Arguments& a) {
        using V = std::remove_cv_t<std::remove_reference_t<A>>;
        if constexpr (std::is_pointer_v<V>) {
            using T = std::remove_cv_t<std::remove_pointer_t<V>>;
            return &value_of<T>(value, a);
        } else {
            return static_cast<A>(value_of<V>(value, a));
        }
    }
};

template <class T>
struct FromPython<Self<T>> {
    static Self<T> convert(py::handle value, const Arguments& a) {
        InstanceHeader* h = detail::header_of<T>(value);
        if (!h) detail::refuse_instance(value, class_info<T>(), a, false);
        return Self<T>(value, h, a);
    }
};

// Types that a const reference takes by value conversion (FromPython) rather
// than as a bound class's instance; specialise for a core value type with a
// FromPython of its own that arrives as const T&.
template <class T>
struct ValueArgument
    : std::bool_constant<std::is_base_of_v<py::handle, T> || std::is_same_v<T, std::string> ||
                         std::is_same_v<T, Path> || std::is_same_v<T, std::string_view> ||
                         std::is_same_v<T, core::Date> || std::is_same_v<T, core::DateTime>> {};
template <class U>
struct ValueArgument<std::optional<U>> : std::true_type {};

template <class A>
struct Argument {
    using Value = std::remove_cv_t<std::remove_reference_t<A>>;
    using Target = std::remove_cv_t<std::remove_pointer_t<Value>>;
    // T&, T* and const T& of a class name a bound class's instance.
    static constexpr bool by_instance =
        (std::is_reference_v<A> || std::is_pointer_v<Value>)&&std::is_class_v<Target> &&
        !ValueArgument<Target>::value;
};

// ---------------------------------------------------------------------------
// Results

template <class R>
py::object to_python(R&& result);

namespace detail {

template <class R>
py::object to_python_value(R&& r) {
    using V = std::remove_cv_t<std::remove_reference_t<R>>;
    if constexpr (std::is_base_of_v<py::handle, V>) {
        return py::reinterpret_borrow<py::object>(r);
    } else if constexpr (std::is_same_v<V, bool>) {
        return py::bool_(r);
    } else if constexpr (std::is_integral_v<V>) {
        return py::int_(r);
    } else if constexpr (std::is_floating_point_v<V>) {
        return py::float_(static_cast<double>(r));
    } else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::string_view>) {
        return to_str(r);
    } else if constexpr (std::is_same_v<V, const char*> || std::is_same_v<V, char*>) {
        return to_str(r);
    } else {
        // A bound class: a new instance holding the value.
        if (class_info<V>().python_type) return new_instance<V>(std::forward<R>(r));
        return py::cast(std::forward<R>(r));
    }
}

}  // namespace detail

// The value's type bound as a class (classes.hpp) makes a new instance of it.
template <class V, class = void>
struct ToPython {
    template <class R>
    static py::object convert(R&& r) {
        return detail::to_python_value(std::forward<R>(r));
    }
};

template <class U>
struct ToPython<std::optional<U>> {
    template <class R>
    static py::object convert(R&& r) {
        if (!r) return py::none();
        return ToPython<U>::convert(*std::forward<R>(r));
    }
};

template <class R>
py::object to_python(R&& result) {
    return ToPython<std::remove_cv_t<std::remove_reference_t<R>>>::convert(std::forward<R>(result));
}

// ---------------------------------------------------------------------------
// The typed call

namespace detail {

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> {
    using Result = R;
    using Args = std::tuple<A...>;
};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (C::*)(A...) const> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
};
template <class R, class... A>
struct Signature<R(A...)> : Signature<R (*)(A...)> {};

// The host value of slot i: a named parameter, then *args, then **kwargs.
py::object slot(const Arguments& a, std::size_t index, bool var_positional);

template <class A>
decltype(auto) argument(const Arguments& a, std::size_t index, bool var_positional) {
    if constexpr (Argument<A>::by_instance) {
        return FromInstance<A>::convert(a[index], a);
    } else {
        using V = std::remove_cv_t<std::remove_reference_t<A>>;
        if (index < a.size()) return FromPython<V>::convert(a[index], a);
        return FromPython<V>::convert(slot(a, index, var_positional), a);
    }
}

template <class F, bool VarPositional, std::size_t... I>
py::object invoke(const F& f, Arguments& a, std::index_sequence<I...>) {
    using Sig = Signature<F>;
    using R = typename Sig::Result;
    if constexpr (std::is_void_v<R>) {
        f(argument<std::tuple_element_t<I, typename Sig::Args>>(a, I, VarPositional)...);
        return py::none();
    } else {
        return to_python(
            f(argument<std::tuple_element_t<I, typename Sig::Args>>(a, I, VarPositional)...));
    }
}

}  // namespace detail

// Runs f with the GIL released: for core work on values the call owns.
template <class F>
decltype(auto) without_gil(F&& f) {
    py::gil_scoped_release release;
    return std::forward<F>(f)();
}

// The host's NotImplemented, for an operator that does not take the operand.
inline py::object not_implemented() {
    return py::reinterpret_borrow<py::object>(Py_NotImplemented);
}

// Where a built operation goes (a class member); returns what call() returns.
using Sink = std::function<py::object(py::object operation)>;

// A declaration of N slots so far (named parameters, then *args, **kwargs).
template <std::size_t N, bool VarPositional = false>
class Declared {
  public:
    explicit Declared(Declaration declaration, Sink sink = {})
        : declaration_(std::move(declaration)), sink_(std::move(sink)) {}

    Declared<N + 1, VarPositional> param(std::string name,
                                         std::optional<Spec> spec = std::nullopt) && {
        declaration_.param(std::move(name), std::move(spec));
        return Declared<N + 1, VarPositional>(std::move(declaration_), std::move(sink_));
    }
    Declared<N + 1, VarPositional> param(std::string name, py::object default_value,
                                         std::optional<Spec> spec = std::nullopt) && {
        declaration_.param(std::move(name), std::move(default_value), std::move(spec));
        return Declared<N + 1, VarPositional>(std::move(declaration_), std::move(sink_));
    }
    // *name: one py::tuple argument.
    Declared<N + 1, true> var_positional(std::string name,
                                         std::optional<Spec> spec = std::nullopt) && {
        declaration_.var_positional(std::move(name), std::move(spec));
        return Declared<N + 1, true>(std::move(declaration_), std::move(sink_));
    }
    // **name: one py::dict argument.
    Declared<N + 1, VarPositional> var_keyword(std::string name,
                                               std::optional<Spec> spec = std::nullopt) && {
        declaration_.var_keyword(std::move(name), std::move(spec));
        return Declared<N + 1, VarPositional>(std::move(declaration_), std::move(sink_));
    }
    Declared extra(std::string name, Spec spec) && {
        declaration_.extra(std::move(name), std::move(spec));
        return std::move(*this);
    }
    Declared attr(std::string name, py::object value) && {
        declaration_.attr(std::move(name), std::move(value));
        return std::move(*this);
    }

    // Builds the operation over f, which takes one argument per slot.
    template <class F>
    py::object call(F f) && {
        using Args = typename detail::Signature<F>::Args;
        static_assert(std::tuple_size_v<Args> == N,
                      "the implementation takes one argument per declared parameter "
                      "(self, *args and **kwargs included)");
        auto state = std::make_shared<const F>(std::move(f));
        py::object op = declaration_.build(
            [](const void* s, Arguments& a) {
                return detail::invoke<F, VarPositional>(*static_cast<const F*>(s), a,
                                                        std::make_index_sequence<N>());
            },
            std::move(state));
        return sink_ ? sink_(std::move(op)) : op;
    }

  private:
    Declaration declaration_;
    Sink sink_;
};

// A typed declared function of module ("zelvora.iban") named qualname.
inline Declared<0> declare(std::string module, std::string qualname, std::string doc = {}) {
    return Declared<0>(Declaration(std::move(module), std::move(qualname), std::move(doc)));
}

}  // namespace zelvora::python
