// Indentation of an element tree in place before it is rendered.
#pragma once

#include <zelvora/xml/element.hpp>

namespace zelvora::xml {

// Two spaces per level: blank texts of elements with children and blank
// tails become a line feed plus the indentation; non-blank text and tails,
// and the text of leaves, are never touched. The root's tail becomes "\n"
// when it has children. Applying it twice gives the same tree.
void prettify_xml(Element& elem, int level = 0);
void prettify_xml(Element&& elem, int level = 0);

}  // namespace zelvora::xml
