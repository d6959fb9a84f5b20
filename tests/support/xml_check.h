#pragma once

// A small well-formedness check of XML documents for the tests: a declaration, then one
// root element of nested elements with attributes (no text, comments or entities beyond
// the five predefined ones). The parse fails (ok = false, error says where) on anything
// that does not close properly.

#include <string>
#include <utility>
#include <vector>

struct XmlElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<XmlElement> children;

    // The first child of that name, or null.
    const XmlElement* child(const std::string& n) const;
    // The attribute's value; empty when missing.
    std::string attribute(const std::string& n) const;
    std::vector<std::string> childNames() const;
};

struct XmlDocument {
    bool ok = false;
    std::string error;
    std::string declaration;
    XmlElement root;
};

XmlDocument ParseXml(const std::string& text);
