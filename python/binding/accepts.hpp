// Declared operations: Python callables with a fixed parameter list whose
// arguments are bound by Python's own rules, then tested and normalised
// against each parameter's declared specification before the C++
// implementation runs.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::python {

namespace py = pybind11;

// The host types that specifications name.
namespace types {
py::object str();
py::object bytes();
py::object integer();
py::object floating();
py::object boolean();
py::object none();  // NoneType
py::object list();
py::object tuple();
py::object dict();
py::object date();
py::object datetime();
}  // namespace types

// What one parameter accepts: types (classes), literals (hashable values) and
// at most one container mapping (container types to the element spec).
class Spec {
  public:
    Spec() = default;
    // Items that are classes are types; anything else is a literal.
    Spec(std::initializer_list<py::object> items);

    static Spec of(std::initializer_list<py::object> types_or_literals) {
        return Spec(types_or_literals);
    }
    // Adds container types whose elements are checked against element.
    Spec& containers(std::initializer_list<py::object> container_types, const Spec& element);

    struct Container {
        std::vector<py::object> types;
        std::shared_ptr<Spec> element;
    };
    const std::vector<py::object>& items() const { return items_; }
    const std::optional<Container>& container() const { return container_; }

  private:
    std::vector<py::object> items_;
    std::optional<Container> container_;
};

// The compiled form of a Spec together with a parameter's default.
struct CompiledSpec {
    std::vector<py::object> values;  // allowed literals, no two equal
    std::vector<py::object> types;
    py::tuple types_tuple;  // for isinstance
    std::vector<std::pair<py::object, std::shared_ptr<CompiledSpec>>> subtypes;
    bool allows_str = false, allows_bytes = false, allows_float = false;

    static std::shared_ptr<CompiledSpec> compile(const Spec& spec, const py::object* default_value);
};

// Tests value against spec. Returns the value, its declared equal literal,
// a normalised copy of a container, or a converted value; raises TypeError
// naming key (a parameter name, a mapping key or a 0-based position).
py::object checkarg(py::handle value, py::handle key, const CompiledSpec& spec);

// The arguments of one call, after binding and normalisation. Positional
// calls build it without allocating: the values are the caller's own
// references, or the normalised ones the checks made.
class Arguments {
  public:
    // Named parameters in declaration order.
    py::handle operator[](std::size_t index) const { return py::handle(named_[index]); }
    py::handle operator[](std::string_view name) const;
    std::size_t size() const { return size_; }
    bool is_none(std::size_t index) const { return named_[index] == Py_None; }
    // Extra positional values (*args) and collected keywords (**kwargs).
    const std::vector<py::object>& extra() const { return extra_; }
    py::dict kwargs() const { return kwargs_ ? kwargs_ : py::dict(); }
    bool has_kwargs() const { return static_cast<bool>(kwargs_); }
    // The operation's qualified name, for messages.
    const std::string& qualname() const { return *qualname_; }

  private:
    friend struct OperationCall;
    const std::vector<std::string>* names_ = nullptr;
    const std::string* qualname_ = nullptr;
    PyObject* const* named_ = nullptr;
    std::size_t size_ = 0;
    std::vector<py::object> extra_;
    py::dict kwargs_{py::reinterpret_steal<py::dict>(py::handle())};  // made on the first keyword
};

using Implementation = std::function<py::object(Arguments&)>;
// What a call runs: a plain function over the state the declaration made.
using Invoke = py::object (*)(const void* state, Arguments& arguments);

// Builder of one declared operation:
//   declare("zelvora.iban", "check_iban", doc)
//       .param("iban", {types::str()})
//       .param("bic", py::none(), {types::str()})
//       .call([](Arguments& a) { ... });
class Declaration {
  public:
    // qualname is "check_iban" for a function, "Account.__init__" for a method
    // (whose first parameter is then "self").
    Declaration(std::string module, std::string qualname, std::string doc = {});

    // A parameter without default; without a Spec its value is not checked.
    Declaration& param(std::string name, std::optional<Spec> spec = std::nullopt);
    // A parameter with a default value.
    Declaration& param(std::string name, py::object default_value,
                       std::optional<Spec> spec = std::nullopt);
    // The collected positional (*name) and keyword (**name) parameters.
    Declaration& var_positional(std::string name, std::optional<Spec> spec = std::nullopt);
    Declaration& var_keyword(std::string name, std::optional<Spec> spec = std::nullopt);
    // A declared name that is no parameter: checked only when an extra
    // keyword of that name is passed.
    Declaration& extra(std::string name, Spec spec);
    // Attributes copied to the operation's __dict__.
    Declaration& attr(std::string name, py::object value);
    // Refuses, before any binding, a call whose positional argument at
    // position is not marker itself (identity), with a RuntimeError of
    // message; the marker is then dropped from the arguments.
    Declaration& guard(std::size_t position, py::object marker, std::string message);

    const std::string& module() const { return module_; }
    const std::string& qualname() const { return qualname_; }

    // Builds the callable. It binds as a method when stored on a class.
    py::object call(Implementation impl);
    // The same with a plain function and the state it reads (kept alive by
    // the operation).
    py::object build(Invoke invoke, std::shared_ptr<const void> state);

  private:
    struct Param {
        std::string name;
        std::optional<py::object> default_value;
        std::optional<Spec> spec;
    };
    std::string module_, qualname_, doc_;
    std::vector<Param> params_;
    std::optional<Param> var_positional_, var_keyword_;
    std::vector<std::pair<std::string, Spec>> extras_;
    std::vector<std::pair<std::string, py::object>> attrs_;
    struct Guard {
        std::size_t position;
        py::object marker;
        std::string message;
    };
    std::optional<Guard> guard_;
};

}  // namespace zelvora::python
