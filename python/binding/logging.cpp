#include <pybind11/pybind11.h>

#include <binding/logging.hpp>
#include <memory>
#include <zelvora/core/log.hpp>

namespace zelvora::python {

namespace py = pybind11;

namespace {

py::object to_python(const core::LogArg& arg) {
    struct Visitor {
        py::object operator()(const std::string& s) const {
            return py::reinterpret_steal<py::object>(
                PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
        }
        py::object operator()(std::int64_t v) const { return py::int_(v); }
        py::object operator()(double v) const { return py::float_(v); }
        py::object operator()(bool v) const { return py::bool_(v); }
    };
    return std::visit(Visitor{}, arg);
}

class PythonLogSink : public core::LogSink {
  public:
    bool is_enabled_for(const std::string& logger, core::LogLevel level) override {
        py::gil_scoped_acquire gil;
        return get_logger(logger).attr("isEnabledFor")(static_cast<int>(level)).cast<bool>();
    }

    void emit(const core::LogRecord& record) override {
        py::gil_scoped_acquire gil;
        py::tuple args(record.args.size() + 2);
        args[0] = py::int_(static_cast<int>(record.level));
        args[1] = py::str(record.format);
        for (std::size_t i = 0; i < record.args.size(); ++i)
            args[i + 2] = to_python(record.args[i]);
        py::dict kwargs;
        // An error record about a core exception carries that exception's
        // text the way the host prints a traceback's last line.
        if (!record.exception.empty()) {
            py::object kind = py::reinterpret_borrow<py::object>(PyExc_RuntimeError);
            kwargs["exc_info"] = py::make_tuple(kind, kind(record.exception), py::none());
        }
        get_logger(record.logger).attr("log")(*args, **kwargs);
    }

  private:
    static py::object get_logger(const std::string& name) {
        // Never destroyed: it must outlive the interpreter's own teardown.
        static auto* get = new py::object(py::module_::import("logging").attr("getLogger"));
        return (*get)(name);
    }
};

}  // namespace

void install_log_bridge() { core::set_log_sink(std::make_shared<PythonLogSink>()); }

}  // namespace zelvora::python
