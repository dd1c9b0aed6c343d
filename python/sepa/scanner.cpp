// scan_image: the mandate reference read from a scanned form. The image
// library opens and converts the page; the core reads the bars.
#include <zelvora/core/error.hpp>
#include <zelvora/sepa/mandates/scanner.hpp>

#include <binding/convert.hpp>

#include <cstdint>
#include <string_view>
#include <string>

#include "sepa.hpp"

namespace zelvora::python::sepa {

namespace {

namespace mandates = zelvora::sepa::mandates;

py::object require_image_library() {
    py::object library = image_library();
    if (library.is_none()) throw core::RuntimeError("python imaging library not available");
    return library;
}

// The image made bilevel without dithering; its packed rows stay in pixels.
mandates::BilevelImage bilevel(py::object library, py::object img, std::string& pixels) {
    if (!py::isinstance(img, library.attr("Image"))) img = library.attr("open")(img);
    py::object dither = py::hasattr(library, "Dither") ? library.attr("Dither").attr("NONE")
                                                       : library.attr("NONE");
    py::object page = img.attr("convert")("1", py::arg("dither") = dither);
    const auto size = page.attr("size").cast<std::pair<std::size_t, std::size_t>>();
    pixels = page.attr("tobytes")().cast<std::string>();
    return {size.first, size.second,
            {reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size()}, true};
}

py::tuple scan_image(py::object img) {
    std::string pixels;
    const mandates::BilevelImage page = bilevel(require_image_library(), std::move(img), pixels);
    std::optional<mandates::ScanResult> result;
    {
        py::gil_scoped_release release;
        result = mandates::scan_image(page);
    }
    if (!result) return py::make_tuple(py::none(), py::none());
    return py::make_tuple(to_str(result->value), py::bool_(result->rotated));
}

}  // namespace

void bind_scanner(py::module_& module) {
    // Module-private: an attribute, not a published name.
    module.def("scan_image", &scan_image, py::arg("img"),
               "Reads the mandate reference from the Code 39 bar code of a scanned mandate form.\n"
               "Returns (reference, rotated), or (None, None) when no symbol is found.");
}

}  // namespace zelvora::python::sepa
