// The package's shared helpers that the EBICS code uses, and no other: the
// codecs and integer conversions, the time stamps and ISO 8601 parsing, the
// XML parser and builder, and the PDF writer of the INI and HIA letters. The
// file lock is not among them: the EBICS code locks no files.
#pragma once

#include <zelvora/core/codec.hpp>
#include <zelvora/core/time.hpp>
#include <zelvora/pdf/writer.hpp>
#include <zelvora/xml/builder.hpp>
#include <zelvora/xml/encoding.hpp>
#include <zelvora/xml/parser.hpp>
#include <zelvora/xml/prettify.hpp>

namespace zelvora::ebics {

using core::b64decode;
using core::b64encode;
using core::block_format;
using core::bytes_to_long;
using core::hexlify;
using core::iso_timestamp;
using core::long_to_bytes;
using core::parse_iso8601;
using pdf::FPDF;
using xml::ElementMaker;
using xml::get_xml_encoding;
using xml::prettify_xml;
using xml::XML;

}  // namespace zelvora::ebics
