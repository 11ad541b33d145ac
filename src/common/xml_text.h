// Text placed inside XML or XML-like markup (toast documents, notification bodies).
// Titles and bodies carry agent names and file contents, so what arrives must never add
// an element or break the document.
#pragma once

#include <string>
#include <string_view>

namespace lw {

// Fit for element text and attribute values: &, <, >, " and ' become entities. The
// characters XML cannot carry at all (controls other than tab, line feed and carriage
// return; U+FFFE and U+FFFF) are dropped, and invalid UTF-8 becomes U+FFFD, so the
// result always parses.
std::string xml_escape(std::string_view text);

// The same for element text read by parsers that know only the three entities text needs
// (notification servers' body markup): only &, < and > become entities.
std::string xml_escape_content(std::string_view text);

}  // namespace lw
