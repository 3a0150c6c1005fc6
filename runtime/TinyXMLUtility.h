// Small helpers over TinyXML elements.
#ifndef CONTAINER_TINYXMLUTILITY_H
#define CONTAINER_TINYXMLUTILITY_H

#ifndef TIXML_USE_STL
#define TIXML_USE_STL
#endif
#include <tinyxml.h>

#include <string>

namespace Container {
namespace TinyXMLUtility {
// The text of the first child element with that name; the default when there is none
// (an element without text gives "").
std::string fetchChildNode(TiXmlElement& element, const std::string& name, const std::string& defaultValue);
// Appends a child element holding one text node.
void setChildNode(TiXmlElement& element, const std::string& name, const std::string& text);
}  // namespace TinyXMLUtility
}  // namespace Container

#endif
