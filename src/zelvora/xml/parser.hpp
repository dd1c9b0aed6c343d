// The one way the library turns XML text or bytes into an element tree.
//
// Bank data comes from outside: parsing is strict (no recovery), comments
// are dropped, CDATA becomes text, and nothing is ever loaded: no external
// DTD, no external entity, no network access. Entity references stay
// unexpanded in the tree.
#pragma once

#include <string_view>
#include <zelvora/core/error.hpp>
#include <zelvora/xml/element.hpp>
#include <zelvora/xml/encoding.hpp>

namespace zelvora::xml {

// A document that is not well-formed; carries libxml2's message with its
// line and column ("Opening and ending tag mismatch: a line 1 and b, line 1,
// column 9").
class XMLSyntaxError : public core::ValueError {
  public:
    using core::ValueError::ValueError;
};

// Parses one document and returns its root element. Text is first encoded
// with the encoding its declaration names (UTF-8 without one); bytes are
// parsed as they stand, the parser taking the encoding from a byte-order
// mark or the declaration. For the objectified view: ObjectifiedElement(XML(...)).
Element XML(std::string_view xml, Input input = Input::bytes);

}  // namespace zelvora::xml
