#pragma once

// Figures read from the XML solver log a benchmark's run leaves.

#include <cmath>
#include <cstdlib>
#include <string>

// The attribute of the first element named tag at or after the element named within.
inline double XmlFigure(const std::string& xml, const std::string& within, const std::string& tag,
                        const std::string& attr)
{
    size_t at = xml.find("<" + within);
    if (at == std::string::npos)
        return NAN;
    at = xml.find("<" + tag, at);
    if (at == std::string::npos)
        return NAN;
    at = xml.find(attr + "=\"", at);
    return at == std::string::npos ? NAN : std::strtod(xml.c_str() + at + attr.size() + 2, nullptr);
}
