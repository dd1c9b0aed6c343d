// The code tables and mandate form texts: fresh mutable dicts at every load,
// read by the module's operations at the time of use.
#include <zelvora/sepa/tables.hpp>

#include <binding/convert.hpp>

#include "sepa.hpp"

namespace zelvora::python::sepa {

namespace {

namespace core = zelvora::sepa;

py::dict code_table(std::span<const core::CodeEntry> entries) {
    py::dict table;
    for (const auto& entry : entries) table[to_str(entry.code)] = to_str(entry.description);
    return table;
}

py::dict mandate_templates() {
    py::dict schemes;
    for (const auto& stored : core::mandate_templates()) {
        py::str scheme = to_str(stored.scheme);
        if (!schemes.contains(scheme)) schemes[scheme] = py::dict();
        schemes[scheme][to_str(stored.language)] = to_str(stored.text);
    }
    for (auto item : schemes) {
        py::dict texts = py::reinterpret_borrow<py::dict>(item.second);
        for (const auto& alias : core::mandate_language_aliases())
            texts[to_str(alias.alias)] = texts[to_str(alias.language)];
    }
    return schemes;
}

}  // namespace

void bind_tables(py::module_& module) {
    module.attr("RETURN_CODES") = code_table(core::return_codes());
    module.attr("CATEGORY_PURPOSE_CODES") = code_table(core::category_purpose_codes());
    module.attr("EXTERNAL_PURPOSE_CODES") = code_table(core::external_purpose_codes());
    module.attr("MANDATE_TEMPLATES") = mandate_templates();
}

}  // namespace zelvora::python::sepa
