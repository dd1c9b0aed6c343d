// Namespace-blind path search of Element::find and Element::findall.
//
// Callers name elements by local name only, so one path serves every
// namespace variant of a document: "header/mutable/ReturnCode" reads an H003
// and an H004 response alike, and "*/OrderID" finds OrderID at any depth.
#pragma once

#include <string_view>
#include <zelvora/core/types.hpp>

namespace zelvora::xml {

// The part after the last "}" and, of that, after the last ":".
core::Text strip_namespace(std::string_view name);

// Rewrites each "/"-separated step: "*" becomes "./"; an empty step, ".",
// a step holding ":" or starting with "{" stay; any other step gets "{*}" in
// front. "*/OrderID" gives ".//{*}OrderID".
core::Text prepare_path(std::string_view path);

}  // namespace zelvora::xml
