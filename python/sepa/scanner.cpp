// The mandate reference read from a scanned form, for signing by scan: the
// image library opens and converts the page, the core reads the bars. Not a
// module attribute: the module publishes no function.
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

}  // namespace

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

}  // namespace zelvora::python::sepa
