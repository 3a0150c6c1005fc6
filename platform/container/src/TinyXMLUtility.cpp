// Helpers over TinyXML elements.
#include "TinyXMLUtility.h"

namespace Container {
namespace TinyXMLUtility {

// Reads the text of a child element and appends new text children; the default stands in for an
// absent child, while one without text gives an empty string.
std::string fetchChildNode(TiXmlElement& element, const std::string& name, const std::string& defaultValue) {
    TiXmlElement* child = element.FirstChildElement(name);
    if (!child) return defaultValue;
    const char* text = child->GetText();
    return text ? std::string(text) : std::string();
}

// Appends without replacing, so an earlier child of that name still wins in fetchChildNode.
void setChildNode(TiXmlElement& element, const std::string& name, const std::string& text) {
    TiXmlElement* child = new TiXmlElement(name);
    child->LinkEndChild(new TiXmlText(text));
    element.LinkEndChild(child);
}

}  // namespace TinyXMLUtility
}  // namespace Container
